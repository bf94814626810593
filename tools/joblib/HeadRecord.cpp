#include "tools/joblib/HeadRecord.h"

namespace ovra::job {

namespace {

constexpr int kHalfNozzles = kNozzles / 2;
constexpr int kGroups = kRecordDataBytes / 4;

std::uint16_t bigEndian(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>((high << 8) | low);
}

}  // namespace

DropPlace dropPlace(int nozzle) {
    // Group j holds nozzles 8j to 8j+7 of the first half in its first two
    // bytes and the same nozzles of the second half in its last two.
    const int half = nozzle / kHalfNozzles;
    const int within = nozzle % kHalfNozzles;
    const int group = within / 8;
    const int quad = (within % 8) / 4;
    return {4 * group + 2 * half + quad, 2 * (3 - within % 4)};
}

RecordSums computeSums(RecordBytes record) {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    for (int j = 0; j < kGroups; ++j) {
        first += bigEndian(record[4 * j], record[4 * j + 1]);
        second += bigEndian(record[4 * j + 2], record[4 * j + 3]);
    }
    return {static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(second)};
}

RecordSums storedSums(RecordBytes record) {
    return {bigEndian(record[332], record[333]), bigEndian(record[334], record[335])};
}

bool unpackDrops(RecordBytes record, Drops& drops) {
    bool any = false;
    for (int at = 0; at < kRecordDataBytes; ++at) {
        // Byte 4j + 2h + k holds nozzles 664h + 8j + 4k to 664h + 8j + 4k + 3.
        const int lane = at % 4;
        const int first = (lane / 2) * kHalfNozzles + 8 * (at / 4) + 4 * (lane % 2);
        const std::uint8_t byte = record[static_cast<std::size_t>(at)];
        any = any || byte != 0;
        for (int t = 0; t < 4; ++t) {
            drops[static_cast<std::size_t>(first + t)] = static_cast<std::uint8_t>((byte >> (6 - 2 * t)) & 3);
        }
    }
    return any;
}

}  // namespace ovra::job
