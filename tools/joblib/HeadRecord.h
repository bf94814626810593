#pragma once
// One head line record: the 2-bit drop values of the 1328 nozzles for one
// column of one plate, packed four to a byte with the head's two halves
// interleaved word by word, followed by a big-endian 16-bit sum of each half.

#include <array>
#include <cstdint>
#include <span>

#include "tools/joblib/JobLayout.h"

namespace ovra::job {

using RecordBytes = std::span<const std::uint8_t, kRecordBytes>;
using Drops = std::array<std::uint8_t, kNozzles>;

// Where the two bits of a nozzle sit in the record.
struct DropPlace {
    int byte = 0;
    int shift = 0;  // the bits are (record[byte] >> shift) & 3
};
DropPlace dropPlace(int nozzle);

struct RecordSums {
    std::uint16_t firstHalf = 0;   // over the words of nozzles 0 to 663
    std::uint16_t secondHalf = 0;  // over the words of nozzles 664 to 1327
    bool operator==(const RecordSums&) const = default;
};
// The sums the data bytes give, and the sums the record carries.
RecordSums computeSums(RecordBytes record);
RecordSums storedSums(RecordBytes record);

// Unpacks the drop values; true when any nozzle drops ink.
bool unpackDrops(RecordBytes record, Drops& drops);

}  // namespace ovra::job
