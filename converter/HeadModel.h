#pragma once
// The print head as the worker knows it, in the worker's names for the facts
// of the public wire header (ovraconv/wire.h), which every parent shares. The
// geometry (Geometry.h), the record layout (HeadLineRecord.h) and the tables
// of nozzle windows and pass parities (HeadProfiles.h) are built on these.
//
// The head has 1328 nozzles in eight nozzle rows; nozzle n sits in row
// n mod 8 at position n div 8 of that row. The rows are offset from one
// another along the columns. A pass converts every other column of a plate
// into head line records of one column each.

#include <array>
#include <cstddef>
#include <cstdint>

#include "ovraconv/wire.h"

namespace ovra {

inline constexpr int kNozzleCount = OVC_NOZZLES;
inline constexpr int kNozzleRows = OVC_NOZZLE_ROWS;
inline constexpr int kRowPositions = kNozzleCount / kNozzleRows;  // 166

// Added to a column to find the pixel column that a nozzle of row k passes over.
inline constexpr std::array<std::int32_t, kNozzleRows> kRowColumnOffset = OVC_ROW_COLUMN_OFFSETS;
static_assert(-std::int32_t{kRowColumnOffset[0]} == OVC_WIDEST_ROW_OFFSET, "row 0 lies farthest behind");
// A plate converts m_ColumnCount + this many columns.
inline constexpr std::int32_t kExtraColumns = OVC_COLUMN_SPAN;

// The resolution codes of the head. Each has a pass depth of its own (see
// passDepth in Geometry.h), its own pass parities and nozzle windows.
inline constexpr std::uint32_t kResolution600 = OVC_RESOLUTION_600;
inline constexpr std::uint32_t kResolution900 = OVC_RESOLUTION_900;
inline constexpr std::uint32_t kResolution1200 = OVC_RESOLUTION_1200;
inline constexpr std::uint32_t kResolution1500 = OVC_RESOLUTION_1500;
inline constexpr std::array<std::uint32_t, 4> kHeadResolutions = {kResolution600, kResolution900, kResolution1200,
                                                                  kResolution1500};

// A head line record: 332 bytes of drop values, four nozzles to a byte,
// then two big-endian 16-bit sums. The first half of the head (nozzles 0
// to 663) fills the bytes 4j and 4j+1, the second half the bytes 4j+2 and 4j+3.
inline constexpr std::size_t kRecordBytes = OVC_RECORD_BYTES;
inline constexpr int kPackedBytes = OVC_RECORD_DROP_BYTES;  // 332
inline constexpr int kHalfHeadBytes = kPackedBytes / 2;   // 166
inline constexpr std::size_t kFirstSumByte = kPackedBytes;
inline constexpr std::size_t kSecondSumByte = kPackedBytes + 2;
static_assert(kSecondSumByte + 2 == kRecordBytes);

}  // namespace ovra
