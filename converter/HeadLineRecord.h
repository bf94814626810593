#pragma once
// The head line record: what the head prints in one column of one plate.
//
// 332 bytes of drop values, four nozzles to a byte, then two big-endian
// 16-bit sums. The first half of the head (nozzles 0 to 663) fills the
// bytes 4j and 4j+1, the second half (664 to 1327) the bytes 4j+2 and 4j+3;
// each sum adds up the big-endian words of one half, modulo 65536.

#include <cstddef>
#include <cstdint>

#include "converter/HeadModel.h"

namespace ovra {

struct HeadLineRecord {
    std::uint8_t m_Bytes[kRecordBytes];
};
static_assert(sizeof(HeadLineRecord) == kRecordBytes);

// Four drop values of consecutive nozzles, the lowest-numbered nozzle in the
// two highest bits.
constexpr std::uint8_t packDrops(int d0, int d1, int d2, int d3) {
    return static_cast<std::uint8_t>(d0 * 64 + d1 * 16 + d2 * 4 + d3);
}

// Where packed byte i (nozzles 4i to 4i + 3) goes in the record.
constexpr std::size_t packedByteOffset(int i) {
    if (i < kHalfHeadBytes) {
        return static_cast<std::size_t>(4 * (i / 2) + i % 2);
    }
    return static_cast<std::size_t>(4 * ((i - kHalfHeadBytes) / 2) + 2 + i % 2);
}

// The first half's sum belongs to packed bytes below 166, the second's to the rest.
constexpr bool inFirstHalf(int i) { return i < kHalfHeadBytes; }

// Stores the two sums, each as its low 16 bits, high byte first.
constexpr void storeRecordSums(std::uint8_t* record, std::uint32_t first, std::uint32_t second) {
    record[kFirstSumByte] = static_cast<std::uint8_t>((first >> 8) & 0xFF);
    record[kFirstSumByte + 1] = static_cast<std::uint8_t>(first & 0xFF);
    record[kSecondSumByte] = static_cast<std::uint8_t>((second >> 8) & 0xFF);
    record[kSecondSumByte + 1] = static_cast<std::uint8_t>(second & 0xFF);
}

// Byte offset of the record of `column` from the start of its plate's
// output: record number column / interleave, 336 bytes each. -1 when the
// record would not lie wholly inside the `outputBytes` bytes from there,
// and for an interleave of 0, which gives no record number.
constexpr std::int64_t recordOffset(std::int32_t column, std::int16_t interleave, std::uint64_t outputBytes) {
    if (interleave == 0) {
        return -1;
    }
    const std::int64_t record = static_cast<std::int64_t>(column) / interleave;
    if (record < 0 || static_cast<std::uint64_t>(record) >= outputBytes / kRecordBytes) {
        return -1;
    }
    return record * static_cast<std::int64_t>(kRecordBytes);
}

// The two sums as they follow from a record's packed bytes.
struct RecordSums {
    std::uint16_t first;
    std::uint16_t second;
};

constexpr RecordSums sumRecordWords(const std::uint8_t* record) {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    for (std::size_t at = 0; at < static_cast<std::size_t>(kPackedBytes); at += 4) {
        first += static_cast<std::uint32_t>(record[at] << 8 | record[at + 1]);
        second += static_cast<std::uint32_t>(record[at + 2] << 8 | record[at + 3]);
    }
    return {static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(second)};
}

// The sums stored in a record.
constexpr RecordSums storedRecordSums(const std::uint8_t* record) {
    return {static_cast<std::uint16_t>(record[kFirstSumByte] << 8 | record[kFirstSumByte + 1]),
            static_cast<std::uint16_t>(record[kSecondSumByte] << 8 | record[kSecondSumByte + 1])};
}

}  // namespace ovra
