// The block kernel. This file is compiled once per instruction set that
// Highway targets (SSSE3, SSE4, AVX2, AVX-512 and a portable fallback); the
// best one the processor has is picked at the first call.
//
// Arithmetic of one block of columns:
//
// The columns of a pass are c = parity + 2j, j = 0, 1, ... Every row column
// offset is even, so nozzle row k samples pixel parity + offset[k] + 2j of its
// line, and that pixel's window ((x / 2) mod 2, for x >= 0) is j mod 2. Each
// nozzle therefore reads every other byte of one band line, and its window
// alternates from column to column.
//
// A vector lane of 16 bits is one column: loaded from the nozzle's line at
// its pixel, the lane holds the pixel in its low byte (the high byte is the
// next pixel and is masked away). Masking the two top bits, with the mask
// of the nozzle's windows in even and odd lanes, and shifting them into
// place gathers the eight nozzle rows of one nozzle position into one 16-bit
// word per column: the low byte is rows 0 to 3, the high byte rows 4 to 7,
// which are exactly the two bytes of that position in the record. Word q of
// the first half (positions 0 to 82) and word q of the second half
// (positions 83 to 165) make the record's 32-bit group q. The groups of a
// block are kept group by group in a small buffer and turned into records,
// column by column, four groups and four columns at a time.
//
// The sums need the record's big-endian words w = 256 lo + hi, where the
// lane holds v = lo + 256 hi. Modulo 65536,
//     sum(w) = 256 sum(v) + sum(v >> 8),
// since 256 * 256 hi vanishes and sum(v >> 8) = sum(hi) is exact in 16 bits
// (83 * 255 < 65536). So each lane keeps two 16-bit sums.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "converter/FastKernel.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cstring>

#include "converter/FastKernel.h"
#include "converter/Geometry.h"
#include "converter/HeadLineRecord.h"

#ifndef OVRA_CONVERTER_FAST_KERNEL_PLAN
#define OVRA_CONVERTER_FAST_KERNEL_PLAN

namespace ovra::fast {

inline constexpr int kHalfPositions = kRowPositions / 2;  // 83
// Groups of a record: 83 of drop values, then the one of the two sums.
inline constexpr int kRecordGroups = kHalfPositions + 1;
static_assert(kRecordGroups * 4 == static_cast<int>(kRecordBytes));
static_assert(kRecordGroups % 4 == 0);

// Most columns of one block (two vectors of sixteen 16-bit lanes).
inline constexpr int kMaxBlockColumns = 32;

// What one nozzle reads in this pass.
struct NozzleSource {
    // Band byte that column j = 0 samples; column j samples base + 2j.
    std::int64_t base;
    // Columns j in [begin, end) may print; begin == end: the nozzle prints
    // nothing in this pass.
    std::int32_t begin;
    std::int32_t end;
};

// Windows a nozzle fires in: bit 0 for even j (window 0), bit 1 for odd j.
using WindowSet = std::uint8_t;

// The blocks [j0, j0 + width) with wholeBegin <= j0 and j0 + width <= wholeEnd
// have every pixel, and the byte after it, on the line: they are read from
// the band directly. Other blocks are copied pixel by pixel first.
struct RowReach {
    std::int64_t wholeBegin;
    std::int64_t wholeEnd;
};

struct Plan {
    const std::uint8_t* band;
    std::uint8_t* output;
    std::size_t outputBytes;
    std::int32_t parity;
    std::int16_t interleave;
    // Converted columns whose records fit: j = 0 to columns - 1.
    std::int32_t columns;
    // No nozzle prints outside these columns.
    std::int32_t activeBegin;
    std::int32_t activeEnd;
    // Records that can only be zero need not be written.
    bool skipZeroRecords;
    RowReach rows[kNozzleRows];
    WindowSet windows[kNozzleCount];
    NozzleSource nozzles[kNozzleCount];
};

// Where the record of column j (column parity + 2j) starts.
inline std::uint8_t* recordOf(const Plan& plan, std::int32_t j) {
    const std::int64_t column = plan.parity + 2 * static_cast<std::int64_t>(j);
    std::int64_t record = 0;
    if (plan.interleave == 2) {
        record = j;
    } else if (plan.interleave == 1) {
        record = column;
    } else {
        return plan.output + recordOffset(static_cast<std::int32_t>(column), plan.interleave, plan.outputBytes);
    }
    return plan.output + record * static_cast<std::int64_t>(kRecordBytes);
}

inline void writeZeroRecords(const Plan& plan, std::int32_t j0, std::int32_t count) {
    if (plan.skipZeroRecords) {
        return;
    }
    for (std::int32_t j = j0; j < j0 + count; ++j) {
        std::memset(recordOf(plan, j), 0, kRecordBytes);
    }
}

}  // namespace ovra::fast

#endif  // OVRA_CONVERTER_FAST_KERNEL_PLAN

HWY_BEFORE_NAMESPACE();
namespace ovra::fast::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D16 = hn::CappedTag<std::uint16_t, kMaxBlockColumns / 2>;
using D8 = hn::Repartition<std::uint8_t, D16>;
using D32 = hn::Repartition<std::uint32_t, D16>;
using V16 = hn::Vec<D16>;
using D32x4 = hn::FixedTag<std::uint32_t, 4>;
using D64x2 = hn::FixedTag<std::uint64_t, 2>;

constexpr int kVectorsPerBlock = 2;

// Moves the drop bits (bits 6 and 7 of the lane) of nozzle row kRow to its
// place in the position's word: rows 0 to 3 to bits 6-7, 4-5, 2-3, 0-1,
// rows 4 to 7 the same eight bits higher.
template <int kRow>
HWY_INLINE V16 placeRow(V16 bits) {
    if constexpr (kRow == 0) {
        return bits;
    } else if constexpr (kRow < 4) {
        return hn::ShiftRight<2 * kRow>(bits);
    } else {
        return hn::ShiftLeft<8 - 2 * (kRow - 4)>(bits);
    }
}

struct BlockContext {
    const Plan& plan;
    std::int32_t j0;
    std::int32_t width;
    // Masks of the drop bits by WindowSet, one vector each.
    const std::uint16_t* masks;
    bool anyNozzle;
};

// Adds nozzle row kRow of one position to the position's words of the block.
template <int kRow>
HWY_INLINE void addNozzle(BlockContext& block, int nozzle, V16* words) {
    const Plan& plan = block.plan;
    const NozzleSource& source = plan.nozzles[nozzle];
    const std::int32_t j0 = block.j0;
    if (j0 >= source.end || j0 + block.width <= source.begin) {
        return;
    }
    block.anyNozzle = true;

    const D16 d;
    const D8 d8;
    const std::size_t lanes = hn::Lanes(d);
    const V16 mask = hn::Load(d, block.masks + plan.windows[nozzle] * lanes);

    const RowReach& reach = plan.rows[kRow];
    const std::uint8_t* from = nullptr;
    alignas(64) std::uint8_t copy[2 * kMaxBlockColumns];
    if (j0 >= reach.wholeBegin && j0 + block.width <= reach.wholeEnd) {
        from = plan.band + source.base + 2 * static_cast<std::int64_t>(j0);
    } else {
        // The block runs off the line: only the pixels on it are read.
        std::memset(copy, 0, sizeof copy);
        const std::int32_t first = std::max(j0, source.begin);
        const std::int32_t last = std::min(j0 + block.width, source.end);
        for (std::int32_t j = first; j < last; ++j) {
            copy[2 * (j - j0)] = plan.band[source.base + 2 * static_cast<std::int64_t>(j)];
        }
        from = copy;
    }
    for (int v = 0; v < kVectorsPerBlock; ++v) {
        const V16 pixels = hn::BitCast(d, hn::LoadU(d8, from + 2 * lanes * static_cast<std::size_t>(v)));
        words[v] = hn::Or(words[v], placeRow<kRow>(hn::And(pixels, mask)));
    }
}

// The words of nozzle position `position` (its eight rows) for the block.
HWY_INLINE void positionWords(BlockContext& block, int position, V16* words) {
    const D16 d;
    for (int v = 0; v < kVectorsPerBlock; ++v) {
        words[v] = hn::Zero(d);
    }
    const int nozzle = position * kNozzleRows;
    addNozzle<0>(block, nozzle + 0, words);
    addNozzle<1>(block, nozzle + 1, words);
    addNozzle<2>(block, nozzle + 2, words);
    addNozzle<3>(block, nozzle + 3, words);
    addNozzle<4>(block, nozzle + 4, words);
    addNozzle<5>(block, nozzle + 5, words);
    addNozzle<6>(block, nozzle + 6, words);
    addNozzle<7>(block, nozzle + 7, words);
}

// Stores the groups of a pair of word vectors: ZipLower and ZipUpper work
// within each 128-bit block, so the groups of the eight columns of a block
// land as columns 0-3 in the first half of the row and 4-7 in the second.
HWY_INLINE void storeGroups(V16 first, V16 second, std::uint32_t* row) {
    const D32 d32;
    const std::size_t lanes32 = hn::Lanes(d32);
    hn::Store(hn::ZipLower(d32, first, second), d32, row);
    hn::Store(hn::ZipUpper(d32, first, second), d32, row + lanes32);
}

// Where in a row of groups the four columns from `column` (a multiple of
// 4) of the block are.
HWY_INLINE int chunkOf(std::int32_t column) {
    const D16 d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int vector = column / lanes;
    const int inVector = column % lanes;
    const int block = inVector / 8;
    const int upper = (inVector % 8) / 4;
    return vector * (lanes / 4) + upper * (lanes / 8) + block;
}

// Writes the records of `count` columns of the block from the group rows,
// in column order (with an interleave above 2 columns share records, and
// the later column's record is the one that stays).
HWY_INLINE void writeRecords(const Plan& plan, const std::uint32_t* groups, std::int32_t width,
                             std::int32_t j0, std::int32_t count) {
    const D32x4 d;
    const D64x2 d64;
    for (std::int32_t column = 0; column < count; column += 4) {
        const std::int32_t present = std::min<std::int32_t>(4, count - column);
        std::uint8_t* records[4] = {};
        for (int t = 0; t < present; ++t) {
            records[t] = recordOf(plan, j0 + column + t);
        }
        const std::uint32_t* at = groups + chunkOf(column) * 4;
        for (int g = 0; g < kRecordGroups; g += 4) {
            const auto r0 = hn::Load(d, at + (g + 0) * width);
            const auto r1 = hn::Load(d, at + (g + 1) * width);
            const auto r2 = hn::Load(d, at + (g + 2) * width);
            const auto r3 = hn::Load(d, at + (g + 3) * width);
            const auto low01 = hn::BitCast(d64, hn::InterleaveLower(d, r0, r1));
            const auto low23 = hn::BitCast(d64, hn::InterleaveLower(d, r2, r3));
            const auto high01 = hn::BitCast(d64, hn::InterleaveUpper(d, r0, r1));
            const auto high23 = hn::BitCast(d64, hn::InterleaveUpper(d, r2, r3));
            const hn::Vec<D32x4> columns[4] = {
                hn::BitCast(d, hn::InterleaveLower(d64, low01, low23)),
                hn::BitCast(d, hn::InterleaveUpper(d64, low01, low23)),
                hn::BitCast(d, hn::InterleaveLower(d64, high01, high23)),
                hn::BitCast(d, hn::InterleaveUpper(d64, high01, high23)),
            };
            for (int t = 0; t < present; ++t) {
                hn::StoreU(columns[t], d, reinterpret_cast<std::uint32_t*>(records[t] + 4 * g));
            }
        }
    }
}

void convertBlocks(const Plan& plan) {
    const D16 d;
    const std::size_t lanes = hn::Lanes(d);
    const auto width = static_cast<std::int32_t>(kVectorsPerBlock * lanes);

    // Drop-bit masks by WindowSet: none, even lanes, odd lanes, all lanes.
    alignas(64) std::uint16_t masks[4 * kMaxBlockColumns / 2];
    for (std::size_t set = 0; set < 4; ++set) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const std::size_t bit = lane % 2 == 0 ? 1 : 2;
            masks[set * lanes + lane] = (set & bit) != 0 ? 0xC0 : 0;
        }
    }

    alignas(64) std::uint32_t groups[kRecordGroups * kMaxBlockColumns];
    for (std::int32_t j0 = 0; j0 < plan.columns; j0 += width) {
        const std::int32_t count = std::min(width, plan.columns - j0);
        if (j0 >= plan.activeEnd || j0 + width <= plan.activeBegin) {
            writeZeroRecords(plan, j0, count);
            continue;
        }
        BlockContext block{plan, j0, width, masks, false};
        V16 sumFirst[kVectorsPerBlock];
        V16 sumFirstHigh[kVectorsPerBlock];
        V16 sumSecond[kVectorsPerBlock];
        V16 sumSecondHigh[kVectorsPerBlock];
        for (int v = 0; v < kVectorsPerBlock; ++v) {
            sumFirst[v] = sumFirstHigh[v] = sumSecond[v] = sumSecondHigh[v] = hn::Zero(d);
        }
        for (int q = 0; q < kHalfPositions; ++q) {
            V16 first[kVectorsPerBlock];
            V16 second[kVectorsPerBlock];
            positionWords(block, q, first);
            positionWords(block, q + kHalfPositions, second);
            std::uint32_t* row = groups + q * width;
            for (int v = 0; v < kVectorsPerBlock; ++v) {
                sumFirst[v] = hn::Add(sumFirst[v], first[v]);
                sumFirstHigh[v] = hn::Add(sumFirstHigh[v], hn::ShiftRight<8>(first[v]));
                sumSecond[v] = hn::Add(sumSecond[v], second[v]);
                sumSecondHigh[v] = hn::Add(sumSecondHigh[v], hn::ShiftRight<8>(second[v]));
                storeGroups(first[v], second[v], row + v * lanes);
            }
        }
        if (!block.anyNozzle) {
            writeZeroRecords(plan, j0, count);
            continue;
        }
        // Each sum as the record holds it: big-endian, so the 16-bit lane
        // gets its bytes swapped.
        std::uint32_t* row = groups + kHalfPositions * width;
        for (int v = 0; v < kVectorsPerBlock; ++v) {
            const V16 first = hn::Add(hn::ShiftLeft<8>(sumFirst[v]), sumFirstHigh[v]);
            const V16 second = hn::Add(hn::ShiftLeft<8>(sumSecond[v]), sumSecondHigh[v]);
            storeGroups(hn::Or(hn::ShiftLeft<8>(first), hn::ShiftRight<8>(first)),
                        hn::Or(hn::ShiftLeft<8>(second), hn::ShiftRight<8>(second)), row + v * lanes);
        }
        writeRecords(plan, groups, width, j0, count);
    }
}

}  // namespace ovra::fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace ovra {
namespace fast {

HWY_EXPORT(convertBlocks);

void runBlocks(const Plan& plan) { HWY_DYNAMIC_DISPATCH(convertBlocks)(plan); }

constexpr std::int64_t floorDiv2(std::int64_t value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }
constexpr std::int64_t ceilDiv2(std::int64_t value) { return -floorDiv2(-value); }

// Columns j in [0, total) whose record fits, counted from j = 0 up to the
// first one that does not: record numbers grow with the column for a
// positive interleave and never grow for any other.
std::int64_t fittingColumns(std::int64_t total, std::int32_t parity, std::int16_t interleave,
                            std::size_t outputBytes) {
    if (interleave > 0) {
        // Record c / interleave fits while c < records * interleave.
        const std::int64_t records =
            static_cast<std::int64_t>(std::min<std::uint64_t>(outputBytes / kRecordBytes, std::uint64_t{1} << 40));
        const std::int64_t columnEnd = records * interleave;  // first column that does not fit
        return std::clamp<std::int64_t>(ceilDiv2(columnEnd - parity), 0, total);
    }
    std::int64_t j = 0;
    while (j < total && recordOffset(static_cast<std::int32_t>(parity + 2 * j), interleave, outputBytes) >= 0) {
        ++j;
    }
    return j;
}

// Fills in everything of the plan that holds for the whole pass. Returns
// the number of converted columns whose record does not fit.
std::uint64_t makePlan(const PlateConversion& plate, const InkSpan* inkSpans, bool outputZeroed, Plan& plan) {
    const std::int64_t limit = columnLimit(plate.columnCount);
    if (limit <= 0) {
        plan.columns = 0;
        return 0;
    }
    const std::int32_t parity = plate.oddPass ? 1 : 0;
    const std::int64_t total = (limit + 1) / 2;
    const std::int64_t fit = fittingColumns(total, parity, plate.interleave, plate.outputBytes);

    plan.band = plate.band;
    plan.output = plate.output;
    plan.outputBytes = plate.outputBytes;
    plan.parity = parity;
    plan.interleave = plate.interleave;
    plan.columns = static_cast<std::int32_t>(fit);
    plan.skipZeroRecords = outputZeroed && (plate.interleave == 1 || plate.interleave == 2);

    const std::int64_t lineLength = plate.lineLength;
    // Pixel parity + offset[k] + 2j of nozzle row k lies on the line for j in
    // [pageBegin, pageEnd); together with the next byte for j < wholeEnd.
    std::int64_t pageBegin[kNozzleRows];
    std::int64_t pageEnd[kNozzleRows];
    for (int k = 0; k < kNozzleRows; ++k) {
        const std::int64_t origin = parity + kRowColumnOffset[static_cast<std::size_t>(k)];
        pageBegin[k] = std::max<std::int64_t>(0, ceilDiv2(-origin));
        pageEnd[k] = std::min<std::int64_t>(fit, floorDiv2(lineLength - 1 - origin) + 1);
        plan.rows[k] = {pageBegin[k], floorDiv2(lineLength - 2 - origin) + 1};
    }

    const std::int32_t start = bandStart(plate.scans, plate.passDepth, plate.passStep);
    const PlateProfile& profile = plate.profile;
    std::int64_t activeBegin = fit;
    std::int64_t activeEnd = 0;
    for (int n = 0; n < kNozzleCount; ++n) {
        const int k = n % kNozzleRows;
        const int position = n / kNozzleRows;
        NozzleSource& source = plan.nozzles[n];
        source = {0, 0, 0};
        const bool window0 = profile.m_Start0[k] <= position && position <= profile.m_End0[k];
        const bool window1 = profile.m_Start1[k] <= position && position <= profile.m_End1[k];
        plan.windows[n] = static_cast<WindowSet>((window0 ? 1 : 0) | (window1 ? 2 : 0));
        if (!window0 && !window1) {
            continue;
        }
        const std::int32_t y = nozzleScanLine(plate.passStep, plate.scans, plate.nozzlePitch, n, plate.lineOffset);
        if (y < 0 || y >= plate.totalLines) {
            continue;
        }
        const std::int64_t line = static_cast<std::int64_t>(y) - start;
        if (!bandHoldsLine(line, plate.bandBytes, plate.lineLength)) {
            continue;
        }
        const std::int64_t origin = parity + kRowColumnOffset[static_cast<std::size_t>(k)];
        std::int64_t begin = pageBegin[k];
        std::int64_t end = pageEnd[k];
        if (inkSpans != nullptr) {
            const InkSpan span = inkSpans[line];
            if (span.blank()) {
                continue;
            }
            begin = std::max(begin, ceilDiv2(span.begin - origin));
            end = std::min(end, floorDiv2(span.end - 1 - origin) + 1);
        }
        if (begin >= end) {
            continue;
        }
        source = {line * lineLength + origin, static_cast<std::int32_t>(begin), static_cast<std::int32_t>(end)};
        activeBegin = std::min(activeBegin, begin);
        activeEnd = std::max(activeEnd, end);
    }
    plan.activeBegin = static_cast<std::int32_t>(activeBegin);
    plan.activeEnd = static_cast<std::int32_t>(activeEnd);
    return static_cast<std::uint64_t>(total - fit);
}

}  // namespace fast

InkSpan findInkSpan(const std::uint8_t* line, std::size_t length) {
    // Whole chunks are tested eight bytes at a time, for the two top bits
    // of every byte.
    constexpr std::size_t kChunk = 64;
    constexpr std::uint64_t kInkBits = 0xC0C0'C0C0'C0C0'C0C0u;
    const auto chunkHasInk = [line](std::size_t at) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < kChunk; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, line + at + i, sizeof word);
            bits |= word;
        }
        return (bits & kInkBits) != 0;
    };
    std::size_t begin = 0;
    while (begin + kChunk <= length && !chunkHasInk(begin)) {
        begin += kChunk;
    }
    while (begin < length && (line[begin] & 0xC0) == 0) {
        ++begin;
    }
    if (begin == length) {
        return {0, 0};
    }
    std::size_t end = length;
    while (end - begin >= kChunk && !chunkHasInk(end - kChunk)) {
        end -= kChunk;
    }
    while ((line[end - 1] & 0xC0) == 0) {
        --end;
    }
    return {static_cast<std::int32_t>(begin), static_cast<std::int32_t>(end)};
}

std::uint64_t convertPlateFast(const PlateConversion& plate, const InkSpan* inkSpans, bool outputZeroed) {
    fast::Plan plan;
    const std::uint64_t leftOut = fast::makePlan(plate, inkSpans, outputZeroed, plan);
    if (plan.columns > 0) {
        fast::runBlocks(plan);
    }
    return leftOut;
}

std::uint64_t convertPlateFast(const PlateConversion& plate) { return convertPlateFast(plate, nullptr, false); }

}  // namespace ovra

#endif  // HWY_ONCE
