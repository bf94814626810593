// The block kernel. This file is compiled once per instruction set that
// Highway targets (SSSE3, SSE4, AVX2, AVX-512 and a one-lane fallback); the
// best one the processor has is picked at the first call.
//
// The arithmetic:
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
// (positions 83 to 165) make the record's 32-bit group q.
//
// The order of work: the columns are taken a block at a time. For a block,
// the words of every position are gathered first, position by position, the
// eight lines of a position side by side and each from left to right (so
// the band is read in long runs). Then the block's records are made
// kChunkColumns at a time: the words of the chunk become its groups in a
// small buffer, which is transposed into the records four groups and four
// columns at a time.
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
#include <bit>
#include <cstring>
#include <limits>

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

// Columns gathered at a time for one nozzle position (two vectors of
// sixteen 16-bit lanes, or four of eight), and the columns of one record
// transposition.
inline constexpr int kChunkColumns = 32;
// Columns of one block. The band is read a block at a time, every line 4 KiB
// from left to right, which the processor's prefetchers follow; the words of
// a block (about 690 KiB) stay in the second-level cache until its records are
// written. Shorter stretches of line measured slower, longer ones no faster.
inline constexpr int kBlockColumns = 2048;
static_assert(kBlockColumns % kChunkColumns == 0);
// The cuts of a block's chunks are bits of one 64-bit word.
static_assert(kBlockColumns / kChunkColumns <= 64);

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

// Columns j in [wholeBegin, wholeEnd) have their pixel, and the byte after
// it, on the line: a run of them is read from the band as it stands.
struct RowReach {
    std::int64_t wholeBegin;
    std::int64_t wholeEnd;
};

// Words from one position to the next in BlockWords: a little more than a
// block, so that the words of one column at successive positions do not
// all fall into the same cache set.
constexpr int kWordStride = kBlockColumns + 32;

// The words of one block: position by position, kBlockColumns columns each.
struct BlockWords {
    alignas(64) std::uint16_t words[kRowPositions * kWordStride];
    // Some nozzle may print in chunk c of the block.
    bool inked[kBlockColumns / kChunkColumns];
};

// Records of a chunk laid out as they lie in the output, for a chunk whose
// stretch of the output is written at once (RecordWrites::eWholeStretch):
// with an interleave of 1 a column owns two records, its own and the zero
// one of the other parity.
struct ChunkStretch {
    alignas(64) std::uint8_t bytes[2 * kChunkColumns * kRecordBytes];
};

// The working memory of one thread.
struct Scratch {
    BlockWords words;
    ChunkStretch stretch;
};

struct Plan {
    const std::uint8_t* band;
    std::size_t bandBytes;
    std::uint8_t* output;
    std::size_t outputBytes;
    std::int32_t parity;
    std::int16_t interleave;
    // Converted columns whose records fit: j = 0 to columns - 1.
    std::int32_t columns;
    // No nozzle prints outside these columns.
    std::int32_t activeBegin;
    std::int32_t activeEnd;
    // How the records go out (RecordWrites): records that can only be
    // zero need not be written; or the columns' whole stretch of the
    // output is written, round the caches.
    bool skipZeroRecords;
    bool wholeStretch;
    // With wholeStretch: the records from the output's start that the
    // columns own (see stretchOf).
    std::int64_t stretchRecords;
    // How many chunks ahead of the gathering the band is asked for.
    int prefetchChunks;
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

// The bytes [begin, end) of the output that the columns [j0, j0 + count)
// own with wholeStretch: with an interleave of 2 the record of each column,
// with 1 the two records 2j and 2j + 1 (one converted, one of the other
// parity), as far as they fit.
struct Stretch {
    std::int64_t begin;
    std::int64_t end;
};

inline Stretch stretchOf(const Plan& plan, std::int32_t j0, std::int32_t count) {
    const std::int64_t perColumn = plan.interleave == 1 ? 2 : 1;
    const std::int64_t first = perColumn * j0;
    const std::int64_t last = std::min<std::int64_t>(perColumn * (std::int64_t{j0} + count), plan.stretchRecords);
    const auto bytes = static_cast<std::int64_t>(kRecordBytes);
    return {first * bytes, std::max(first, last) * bytes};
}

// The record slot of the chunk's column `column` in a stretch that starts
// at the chunk's first column.
inline std::size_t stretchSlot(const Plan& plan, std::int32_t column) {
    return plan.interleave == 1 ? static_cast<std::size_t>(2 * column + plan.parity) : static_cast<std::size_t>(column);
}

}  // namespace ovra::fast

#endif  // OVRA_CONVERTER_FAST_KERNEL_PLAN

HWY_BEFORE_NAMESPACE();
namespace ovra::fast::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Stores round the caches: the output is not read again by this process,
// so its old bytes need not be read in and the caches keep the band and
// the block's words. A streaming store needs an aligned target: the bytes
// before the first aligned vector and after the last whole one are stored
// as they are. (256-bit vectors, as the rest of the kernel.)
HWY_INLINE void streamOut(std::uint8_t* target, const std::uint8_t* source, std::size_t bytes) {
#if HWY_TARGET == HWY_SCALAR
    std::memcpy(target, source, bytes);
#else
    const hn::CappedTag<std::uint8_t, 32> d;
    const std::size_t lanes = hn::Lanes(d);
    const std::size_t head = std::min(bytes, (lanes - reinterpret_cast<std::uintptr_t>(target) % lanes) % lanes);
    std::memcpy(target, source, head);
    std::size_t at = head;
    for (; at + lanes <= bytes; at += lanes) {
        hn::Stream(hn::LoadU(d, source + at), d, target + at);
    }
    std::memcpy(target + at, source + at, bytes - at);
#endif
}

void streamZeros(std::uint8_t* target, std::size_t bytes) {
#if HWY_TARGET == HWY_SCALAR
    std::memset(target, 0, bytes);
#else
    const hn::CappedTag<std::uint8_t, 32> d;
    const std::size_t lanes = hn::Lanes(d);
    const std::size_t head = std::min(bytes, (lanes - reinterpret_cast<std::uintptr_t>(target) % lanes) % lanes);
    std::memset(target, 0, head);
    std::size_t at = head;
    for (; at + lanes <= bytes; at += lanes) {
        hn::Stream(hn::Zero(d), d, target + at);
    }
    std::memset(target + at, 0, bytes - at);
#endif
}

HWY_INLINE void writeZeroRecords(const Plan& plan, std::int32_t j0, std::int32_t count) {
    if (plan.wholeStretch) {
        const Stretch stretch = stretchOf(plan, j0, count);
        streamZeros(plan.output + stretch.begin, static_cast<std::size_t>(stretch.end - stretch.begin));
        return;
    }
    if (plan.skipZeroRecords) {
        return;
    }
    for (std::int32_t j = j0; j < j0 + count; ++j) {
        std::memset(recordOf(plan, j), 0, kRecordBytes);
    }
}

#if HWY_TARGET == HWY_SCALAR

// Without vectors: the same plan, one column at a time.
void convertBlocks(const Plan& plan, std::int32_t jBegin, std::int32_t jEnd, Scratch&) {
    for (std::int32_t j = jBegin; j < jEnd; ++j) {
        // The column's whole stretch first, the other parity's record in it too.
        writeZeroRecords(plan, j, 1);
        if (j < plan.activeBegin || j >= plan.activeEnd) {
            continue;
        }
        std::uint8_t record[kRecordBytes] = {};
        std::uint32_t sums[2] = {0, 0};
        const WindowSet window = (j % 2 == 0) ? 1 : 2;
        for (int position = 0; position < kRowPositions; ++position) {
            // Rows 0 to 3 in the low byte, rows 4 to 7 in the high byte.
            std::uint32_t word = 0;
            for (int k = 0; k < kNozzleRows; ++k) {
                const int n = position * kNozzleRows + k;
                const NozzleSource& source = plan.nozzles[n];
                if (j < source.begin || j >= source.end || (plan.windows[n] & window) == 0) {
                    continue;
                }
                const std::uint32_t drop = plan.band[source.base + 2 * static_cast<std::int64_t>(j)] >> 6;
                word |= drop << (k < 4 ? 6 - 2 * k : 14 - 2 * (k - 4));
            }
            const int half = position / kHalfPositions;
            const int group = position % kHalfPositions;
            record[4 * group + 2 * half] = static_cast<std::uint8_t>(word & 0xFF);
            record[4 * group + 2 * half + 1] = static_cast<std::uint8_t>(word >> 8);
            sums[half] += (word & 0xFF) << 8 | word >> 8;
        }
        storeRecordSums(record, sums[0], sums[1]);
        std::memcpy(recordOf(plan, j), record, kRecordBytes);
    }
}

#else  // HWY_TARGET != HWY_SCALAR

using D16 = hn::CappedTag<std::uint16_t, kChunkColumns / 2>;
using D8 = hn::Repartition<std::uint8_t, D16>;
using D32 = hn::Repartition<std::uint32_t, D16>;
using V16 = hn::Vec<D16>;
using D32x4 = hn::FixedTag<std::uint32_t, 4>;
using D64x2 = hn::FixedTag<std::uint64_t, 2>;

constexpr int kMaxVectorsPerChunk = kChunkColumns / 8;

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

// Adds nozzle row kRow of one position to the words of the chunk from
// column c0 (kChunkColumns columns), for a chunk where the nozzle's line
// cannot simply be read as it stands: it starts or stops printing in the
// chunk, or the chunk runs off the line.
template <int kRow>
HWY_INLINE void addNozzle(const Plan& plan, const std::uint16_t* masks, int nozzle, std::int32_t c0, V16* words) {
    const NozzleSource& source = plan.nozzles[nozzle];
    if (c0 >= source.end || c0 + kChunkColumns <= source.begin) {
        return;
    }
    const D16 d;
    const D8 d8;
    const std::size_t lanes = hn::Lanes(d);
    const int vectors = kChunkColumns / static_cast<int>(lanes);
    const V16 bits = hn::Load(d, masks + plan.windows[nozzle] * lanes);

    const std::int64_t at = source.base + 2 * static_cast<std::int64_t>(c0);
    const RowReach& reach = plan.rows[kRow];
    if (c0 >= reach.wholeBegin && c0 + kChunkColumns <= reach.wholeEnd) {
        // On the line throughout: pixels outside [begin, end) do not print.
        const std::uint8_t* from = plan.band + at;
        for (int v = 0; v < vectors; ++v) {
            const V16 pixels = hn::BitCast(d, hn::LoadU(d8, from + 2 * lanes * static_cast<std::size_t>(v)));
            words[v] = hn::Or(words[v], placeRow<kRow>(hn::And(pixels, bits)));
        }
        return;
    }
    const auto first = static_cast<std::size_t>(std::max(c0, source.begin) - c0);
    const auto last = static_cast<std::size_t>(std::min(c0 + kChunkColumns, source.end) - c0);
    if (at >= 0 && static_cast<std::uint64_t>(at) + 2 * kChunkColumns <= plan.bandBytes) {
        // Past an end of the line, but inside the band: read, and keep
        // only the columns on the line.
        const std::uint8_t* from = plan.band + at;
        for (int v = 0; v < vectors; ++v) {
            const std::size_t lane0 = static_cast<std::size_t>(v) * lanes;
            const auto kept = hn::AndNot(hn::FirstN(d, first > lane0 ? first - lane0 : 0),
                                         hn::FirstN(d, last > lane0 ? last - lane0 : 0));
            const V16 pixels = hn::BitCast(d, hn::LoadU(d8, from + 2 * lane0));
            words[v] = hn::Or(words[v], placeRow<kRow>(hn::And(hn::IfThenElseZero(kept, pixels), bits)));
        }
        return;
    }
    // At the very start or end of the band: pixel by pixel.
    alignas(64) std::uint8_t copy[2 * kChunkColumns] = {};
    for (std::size_t j = first; j < last; ++j) {
        copy[2 * j] = plan.band[at + 2 * static_cast<std::int64_t>(j)];
    }
    for (int v = 0; v < vectors; ++v) {
        const V16 pixels = hn::BitCast(d, hn::Load(d8, copy + 2 * lanes * static_cast<std::size_t>(v)));
        words[v] = hn::Or(words[v], placeRow<kRow>(hn::And(pixels, bits)));
    }
}


// Stands in for the line of a nozzle that prints nothing in a stretch of
// the block: reading it costs no band traffic.
alignas(64) constexpr std::uint8_t kNoInk[2 * kChunkColumns] = {};

constexpr std::int64_t floorDivChunks(std::int64_t value) {
    return value >= 0 ? value / kChunkColumns : -((-value + kChunkColumns - 1) / kChunkColumns);
}
constexpr std::int64_t ceilDivChunks(std::int64_t value) { return -floorDivChunks(-value); }

// Chunks [first, last) of the block, as block-relative indices.
struct ChunkRange {
    int first;
    int last;
    bool holds(int begin, int end) const { return first <= begin && end <= last; }
};

ChunkRange chunkRange(std::int64_t firstChunk, std::int64_t lastChunk, int chunks) {
    const auto first = static_cast<int>(std::clamp<std::int64_t>(firstChunk, 0, chunks));
    const auto last = static_cast<int>(std::clamp<std::int64_t>(lastChunk, 0, chunks));
    return {first, std::max(first, last)};
}

// Where the eight lines of one position are read for one block.
struct PositionLines {
    // Chunks in which the nozzle may print.
    ChunkRange active[kNozzleRows];
    // Chunks that can be read from the band as they stand.
    ChunkRange whole[kNozzleRows];
    // Band byte of the nozzle's first pixel of the block (which may lie
    // before its line), when it prints in the block; kPrintsNothing when
    // it does not.
    std::int64_t start[kNozzleRows];
};

inline constexpr std::int64_t kPrintsNothing = std::numeric_limits<std::int64_t>::min();

PositionLines positionLines(const Plan& plan, int position, std::int32_t j0, int chunks) {
    PositionLines lines{};
    for (int k = 0; k < kNozzleRows; ++k) {
        const NozzleSource& source = plan.nozzles[position * kNozzleRows + k];
        const RowReach& reach = plan.rows[k];
        lines.active[k] = source.begin < source.end
                              ? chunkRange(floorDivChunks(source.begin - j0), ceilDivChunks(source.end - j0), chunks)
                              : ChunkRange{0, 0};
        lines.whole[k] = chunkRange(ceilDivChunks(reach.wholeBegin - j0), floorDivChunks(reach.wholeEnd - j0), chunks);
        lines.start[k] = kPrintsNothing;
        if (lines.active[k].first < lines.active[k].last) {
            lines.start[k] = source.base + 2 * static_cast<std::int64_t>(j0);
        }
    }
    return lines;
}

// Asks for the band bytes of chunk c of each printing line (the address
// may lie off the line, or off the band; a prefetch never faults).
HWY_INLINE void prefetchChunk(const Plan& plan, const PositionLines& lines, int c) {
    for (int k = 0; k < kNozzleRows; ++k) {
        if (lines.start[k] != kPrintsNothing) {
            const auto address = reinterpret_cast<std::uintptr_t>(plan.band) +
                                 static_cast<std::uintptr_t>(lines.start[k] + 2 * kChunkColumns * c);
            hwy::Prefetch(reinterpret_cast<const std::uint8_t*>(address));
        }
    }
}

template <int kRow>
HWY_INLINE void addLine(const std::uint8_t* from, const std::uint16_t* mask, V16* words) {
    const D16 d;
    const D8 d8;
    const std::size_t lanes = hn::Lanes(d);
    const V16 bits = hn::Load(d, mask);
    const int vectors = kChunkColumns / static_cast<int>(lanes);
    for (int v = 0; v < vectors; ++v) {
        const V16 pixels = hn::BitCast(d, hn::LoadU(d8, from + 2 * lanes * static_cast<std::size_t>(v)));
        words[v] = hn::Or(words[v], placeRow<kRow>(hn::And(pixels, bits)));
    }
}

// The chunks [begin, end) of one position where every printing line can be
// read as it stands: no test per line and chunk. Lines that print nothing
// there read kNoInk.
HWY_INLINE void gatherStraight(const Plan& plan, const std::uint16_t* masks, const PositionLines& lines,
                               const PositionLines& next, int position, int begin, int end, int chunks,
                               std::uint16_t* row) {
    const D16 d;
    const std::size_t lanes = hn::Lanes(d);
    const int vectors = kChunkColumns / static_cast<int>(lanes);
    const std::uint8_t* from[kNozzleRows];
    std::ptrdiff_t step[kNozzleRows];
    const std::uint16_t* mask[kNozzleRows];
    for (int k = 0; k < kNozzleRows; ++k) {
        const bool prints = lines.active[k].holds(begin, end);
        // A chunk the line prints in and can be read in lies on the line.
        from[k] = prints ? plan.band + lines.start[k] + 2 * kChunkColumns * begin : kNoInk;
        step[k] = prints ? 2 * kChunkColumns : 0;
        mask[k] = masks + plan.windows[position * kNozzleRows + k] * lanes;
    }
    for (int c = begin; c < end; ++c) {
        const int ahead = c + plan.prefetchChunks;
        if (ahead < chunks) {
            prefetchChunk(plan, lines, ahead);
        } else {
            prefetchChunk(plan, next, ahead - chunks);
        }
        V16 words[kMaxVectorsPerChunk];
        for (int v = 0; v < vectors; ++v) {
            words[v] = hn::Zero(d);
        }
        addLine<0>(from[0], mask[0], words);
        addLine<1>(from[1], mask[1], words);
        addLine<2>(from[2], mask[2], words);
        addLine<3>(from[3], mask[3], words);
        addLine<4>(from[4], mask[4], words);
        addLine<5>(from[5], mask[5], words);
        addLine<6>(from[6], mask[6], words);
        addLine<7>(from[7], mask[7], words);
        for (int k = 0; k < kNozzleRows; ++k) {
            from[k] += step[k];
        }
        for (int v = 0; v < vectors; ++v) {
            hn::Store(words[v], d, row + c * kChunkColumns + v * static_cast<int>(lanes));
        }
    }
}

// Gathers the words of every position for the block from column j0: the
// eight lines of a position are read side by side, each from left to
// right. The block is cut where a line starts or stops printing or being
// readable as it stands; stretches where every printing line is readable go
// the straight way, the rest (the ends of the lines) chunk by chunk.
HWY_INLINE void gatherWords(const Plan& plan, const std::uint16_t* masks, std::int32_t j0, std::int32_t count,
                            BlockWords& block) {
    const D16 d;
    const std::size_t lanes = hn::Lanes(d);
    const int vectors = kChunkColumns / static_cast<int>(lanes);
    const int chunks = (count + kChunkColumns - 1) / kChunkColumns;
    for (int c = 0; c < chunks; ++c) {
        block.inked[c] = false;
    }
    PositionLines lines = positionLines(plan, 0, j0, chunks);
    for (int position = 0; position < kRowPositions; ++position) {
        const PositionLines next =
            position + 1 < kRowPositions ? positionLines(plan, position + 1, j0, chunks) : PositionLines{};
        std::uint16_t* row = block.words + position * kWordStride;

        // The block's chunks are cut at every end of the lines' ranges; the
        // stretches between the cuts are gathered one after another. The
        // ends lie in [0, chunks], so the inner ones are bits of one word,
        // which gives them in order without sorting (a sort per position
        // cost as much as gathering a narrow block).
        std::uint64_t innerCuts = 0;
        for (int k = 0; k < kNozzleRows; ++k) {
            for (const int cut : {lines.active[k].first, lines.active[k].last, lines.whole[k].first,
                                  lines.whole[k].last}) {
                if (0 < cut && cut < chunks) {
                    innerCuts |= std::uint64_t{1} << cut;
                }
            }
        }
        for (int begin = 0, end = 0; begin < chunks; begin = end) {
            end = innerCuts != 0 ? std::countr_zero(innerCuts) : chunks;
            innerCuts &= innerCuts - 1;
            bool anyLine = false;
            bool straight = true;
            for (int k = 0; k < kNozzleRows; ++k) {
                if (lines.active[k].holds(begin, end)) {
                    anyLine = true;
                    straight = straight && lines.whole[k].holds(begin, end);
                }
            }
            if (!anyLine) {
                for (int c = begin; c < end; ++c) {
                    for (int v = 0; v < vectors; ++v) {
                        hn::Store(hn::Zero(d), d, row + c * kChunkColumns + v * static_cast<int>(lanes));
                    }
                }
                continue;
            }
            for (int c = begin; c < end; ++c) {
                block.inked[c] = true;
            }
            if (straight) {
                gatherStraight(plan, masks, lines, next, position, begin, end, chunks, row);
                continue;
            }
            const int nozzle = position * kNozzleRows;
            for (int c = begin; c < end; ++c) {
                const std::int32_t c0 = j0 + c * kChunkColumns;
                V16 words[kMaxVectorsPerChunk];
                for (int v = 0; v < vectors; ++v) {
                    words[v] = hn::Zero(d);
                }
                addNozzle<0>(plan, masks, nozzle + 0, c0, words);
                addNozzle<1>(plan, masks, nozzle + 1, c0, words);
                addNozzle<2>(plan, masks, nozzle + 2, c0, words);
                addNozzle<3>(plan, masks, nozzle + 3, c0, words);
                addNozzle<4>(plan, masks, nozzle + 4, c0, words);
                addNozzle<5>(plan, masks, nozzle + 5, c0, words);
                addNozzle<6>(plan, masks, nozzle + 6, c0, words);
                addNozzle<7>(plan, masks, nozzle + 7, c0, words);
                for (int v = 0; v < vectors; ++v) {
                    hn::Store(words[v], d, row + c * kChunkColumns + v * static_cast<int>(lanes));
                }
            }
        }
        lines = next;
    }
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
// 4) of a chunk are.
HWY_INLINE int groupsOf(std::int32_t column) {
    const D16 d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int vector = column / lanes;
    const int inVector = column % lanes;
    const int block = inVector / 8;
    const int upper = (inVector % 8) / 4;
    return 4 * (vector * (lanes / 4) + upper * (lanes / 8) + block);
}

// Turns the words of one chunk into the records of its `count` columns from
// column c0, in column order (with an interleave above 2 columns share
// records, and the later column's record is the one that stays). The
// records go where recordOf says, or with `stretch` into the chunk's
// stretch as it will lie in the output.
HWY_INLINE void writeChunk(const Plan& plan, const BlockWords& block, int chunk, std::int32_t c0, std::int32_t count,
                           std::uint8_t* stretch = nullptr) {
    const D16 d;
    const std::size_t lanes = hn::Lanes(d);
    const int vectors = kChunkColumns / static_cast<int>(lanes);

    // Group g of the chunk's columns, in the order storeGroups leaves them.
    alignas(64) std::uint32_t groups[kRecordGroups * kChunkColumns];
    V16 sumFirst[kMaxVectorsPerChunk];
    V16 sumFirstHigh[kMaxVectorsPerChunk];
    V16 sumSecond[kMaxVectorsPerChunk];
    V16 sumSecondHigh[kMaxVectorsPerChunk];
    for (int v = 0; v < vectors; ++v) {
        sumFirst[v] = sumFirstHigh[v] = sumSecond[v] = sumSecondHigh[v] = hn::Zero(d);
    }
    const std::uint16_t* words = block.words + chunk * kChunkColumns;
    for (int q = 0; q < kHalfPositions; ++q) {
        std::uint32_t* row = groups + q * kChunkColumns;
        for (int v = 0; v < vectors; ++v) {
            const std::size_t at = v * lanes;
            const V16 first = hn::Load(d, words + q * kWordStride + at);
            const V16 second = hn::Load(d, words + (q + kHalfPositions) * kWordStride + at);
            sumFirst[v] = hn::Add(sumFirst[v], first);
            sumFirstHigh[v] = hn::Add(sumFirstHigh[v], hn::ShiftRight<8>(first));
            sumSecond[v] = hn::Add(sumSecond[v], second);
            sumSecondHigh[v] = hn::Add(sumSecondHigh[v], hn::ShiftRight<8>(second));
            storeGroups(first, second, row + at);
        }
    }
    // Each sum as the record holds it: big-endian, so the 16-bit lane gets
    // its bytes swapped.
    std::uint32_t* sumRow = groups + kHalfPositions * kChunkColumns;
    for (int v = 0; v < vectors; ++v) {
        const V16 first = hn::Add(hn::ShiftLeft<8>(sumFirst[v]), sumFirstHigh[v]);
        const V16 second = hn::Add(hn::ShiftLeft<8>(sumSecond[v]), sumSecondHigh[v]);
        storeGroups(hn::Or(hn::ShiftLeft<8>(first), hn::ShiftRight<8>(first)),
                    hn::Or(hn::ShiftLeft<8>(second), hn::ShiftRight<8>(second)), sumRow + v * lanes);
    }

    // Four groups of four columns at a time, transposed into the records.
    const D32x4 d4;
    const D64x2 d64;
    for (std::int32_t column = 0; column < count; column += 4) {
        const std::int32_t present = std::min<std::int32_t>(4, count - column);
        std::uint8_t* records[4] = {};
        for (int t = 0; t < present; ++t) {
            records[t] = stretch == nullptr ? recordOf(plan, c0 + column + t)
                                            : stretch + stretchSlot(plan, column + t) * kRecordBytes;
        }
        const std::uint32_t* at = groups + groupsOf(column);
        for (int g = 0; g < kRecordGroups; g += 4) {
            const auto r0 = hn::Load(d4, at + (g + 0) * kChunkColumns);
            const auto r1 = hn::Load(d4, at + (g + 1) * kChunkColumns);
            const auto r2 = hn::Load(d4, at + (g + 2) * kChunkColumns);
            const auto r3 = hn::Load(d4, at + (g + 3) * kChunkColumns);
            const auto low01 = hn::BitCast(d64, hn::InterleaveLower(d4, r0, r1));
            const auto low23 = hn::BitCast(d64, hn::InterleaveLower(d4, r2, r3));
            const auto high01 = hn::BitCast(d64, hn::InterleaveUpper(d4, r0, r1));
            const auto high23 = hn::BitCast(d64, hn::InterleaveUpper(d4, r2, r3));
            const hn::Vec<D32x4> columns[4] = {
                hn::BitCast(d4, hn::InterleaveLower(d64, low01, low23)),
                hn::BitCast(d4, hn::InterleaveUpper(d64, low01, low23)),
                hn::BitCast(d4, hn::InterleaveLower(d64, high01, high23)),
                hn::BitCast(d4, hn::InterleaveUpper(d64, high01, high23)),
            };
            for (int t = 0; t < present; ++t) {
                hn::StoreU(columns[t], d4, reinterpret_cast<std::uint32_t*>(records[t] + 4 * g));
            }
        }
    }
}

// The chunk's records made in its stretch, then the stretch written out.
HWY_INLINE void writeChunkStretch(const Plan& plan, const BlockWords& block, int chunk, std::int32_t c0,
                                  std::int32_t count, ChunkStretch& stretch) {
    if (plan.interleave == 1) {
        // The records of the other parity, between the converted ones.
        const int otherParity = 1 - plan.parity;
        for (std::int32_t column = 0; column < count; ++column) {
            std::memset(stretch.bytes + (2 * column + otherParity) * kRecordBytes, 0, kRecordBytes);
        }
    }
    writeChunk(plan, block, chunk, c0, count, stretch.bytes);
    const Stretch bytes = stretchOf(plan, c0, count);
    streamOut(plan.output + bytes.begin, stretch.bytes, static_cast<std::size_t>(bytes.end - bytes.begin));
}

void convertBlocks(const Plan& plan, std::int32_t jBegin, std::int32_t jEnd, Scratch& scratch) {
    const D16 d;
    const std::size_t lanes = hn::Lanes(d);

    // Drop-bit masks by WindowSet: none, even columns, odd columns, all
    // columns. Every block starts at the parity of jBegin, and lane 0 is
    // its first column.
    alignas(64) std::uint16_t masks[4 * kChunkColumns / 2];
    const std::size_t startParity = static_cast<std::size_t>(jBegin % 2);
    for (std::size_t set = 0; set < 4; ++set) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const std::size_t bit = (lane + startParity) % 2 == 0 ? 1 : 2;
            masks[set * lanes + lane] = (set & bit) != 0 ? 0xC0 : 0;
        }
    }

    BlockWords& block = scratch.words;
    for (std::int32_t j0 = jBegin; j0 < jEnd; j0 += kBlockColumns) {
        const std::int32_t count = std::min(kBlockColumns, jEnd - j0);
        if (j0 >= plan.activeEnd || j0 + count <= plan.activeBegin) {
            writeZeroRecords(plan, j0, count);
            continue;
        }
        gatherWords(plan, masks, j0, count, block);
        for (int c = 0; c * kChunkColumns < count; ++c) {
            const std::int32_t c0 = j0 + c * kChunkColumns;
            const std::int32_t inChunk = std::min(kChunkColumns, count - c * kChunkColumns);
            if (!block.inked[c]) {
                writeZeroRecords(plan, c0, inChunk);
            } else if (plan.wholeStretch) {
                writeChunkStretch(plan, block, c, c0, inChunk, scratch.stretch);
            } else {
                writeChunk(plan, block, c, c0, inChunk);
            }
        }
    }
}

#endif  // HWY_TARGET

}  // namespace ovra::fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace ovra {
namespace fast {

HWY_EXPORT(convertBlocks);

HWY_EXPORT(streamZeros);

void runBlocks(const Plan& plan, std::int32_t jBegin, std::int32_t jEnd, Scratch& scratch) {
    HWY_DYNAMIC_DISPATCH(convertBlocks)(plan, jBegin, jEnd, scratch);
}

// How many chunks ahead of the gathering the band is asked for. With
// records written through the caches the kernel was tuned at 16; with
// streaming stores the band is the only stream through the caches, and a
// shorter distance measured faster.
constexpr int kPrefetchChunksCached = 16;
constexpr int kPrefetchChunksStreaming = 8;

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
bool wholeStretchServes(const PlateConversion& plate, RecordWrites writes) {
    return writes == RecordWrites::eWholeStretch && (plate.interleave == 1 || plate.interleave == 2);
}

}  // namespace fast

PlateReach plateReach(const PlateConversion& plate, RecordWrites writes) {
    const std::int64_t limit = columnLimit(plate.columnCount);
    if (limit <= 0) {
        return {0, 0, 0};
    }
    const std::int32_t parity = plate.oddPass ? 1 : 0;
    const std::int64_t total = (limit + 1) / 2;
    const std::int64_t fit = fast::fittingColumns(total, parity, plate.interleave, plate.outputBytes);
    std::int64_t stretchRecords = 0;
    if (fast::wholeStretchServes(plate, writes)) {
        // Column j owns record j, or records 2j and 2j + 1, of those that fit.
        const auto fitting = static_cast<std::int64_t>(plate.outputBytes / kRecordBytes);
        stretchRecords = plate.interleave == 2 ? fit : std::min(fitting, 2 * fit);
    }
    return {static_cast<std::int32_t>(fit), static_cast<std::uint64_t>(total - fit),
            static_cast<std::uint64_t>(stretchRecords) * kRecordBytes};
}

namespace fast {

std::uint64_t makePlan(const PlateConversion& plate, const InkSpan* inkSpans, RecordWrites writes, Plan& plan) {
    const PlateReach reach = plateReach(plate, writes);
    plan.columns = reach.columns;
    plan.stretchRecords = static_cast<std::int64_t>(reach.stretchBytes / kRecordBytes);
    plan.skipZeroRecords = writes == RecordWrites::eIntoZeroed && (plate.interleave == 1 || plate.interleave == 2);
    plan.wholeStretch = wholeStretchServes(plate, writes);
    plan.prefetchChunks = plan.wholeStretch ? kPrefetchChunksStreaming : kPrefetchChunksCached;
    if (reach.columns <= 0) {
        return reach.leftOut;
    }
    const std::int32_t parity = plate.oddPass ? 1 : 0;
    const std::int64_t fit = reach.columns;

    plan.band = plate.band;
    plan.bandBytes = plate.bandBytes;
    plan.output = plate.output;
    plan.outputBytes = plate.outputBytes;
    plan.parity = parity;
    plan.interleave = plate.interleave;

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
    return reach.leftOut;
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

struct KernelScratch::Blocks {
    fast::Scratch scratch;
};

KernelScratch::KernelScratch() : m_Blocks(std::make_unique<Blocks>()) {}
KernelScratch::~KernelScratch() = default;
KernelScratch::KernelScratch(KernelScratch&&) noexcept = default;
KernelScratch& KernelScratch::operator=(KernelScratch&&) noexcept = default;

PlatePlan::PlatePlan() : m_Plan(std::make_unique<fast::Plan>()) { m_Plan->columns = 0; }
PlatePlan::~PlatePlan() = default;
PlatePlan::PlatePlan(PlatePlan&&) noexcept = default;
PlatePlan& PlatePlan::operator=(PlatePlan&&) noexcept = default;

std::uint64_t PlatePlan::prepare(const PlateConversion& plate, const InkSpan* inkSpans, RecordWrites writes) {
    return fast::makePlan(plate, inkSpans, writes, *m_Plan);
}

std::int32_t PlatePlan::columns() const { return m_Plan->columns; }

std::uint64_t PlatePlan::stretchBytes() const {
    return static_cast<std::uint64_t>(m_Plan->stretchRecords) * kRecordBytes;
}

void convertColumns(const PlatePlan& plan, std::int32_t begin, std::int32_t end, KernelScratch& scratch) {
    const fast::Plan& p = *plan.m_Plan;
    begin = std::max(begin, 0);
    end = std::min(end, p.columns);
    if (begin < end) {
        fast::runBlocks(p, begin, end, scratch.m_Blocks->scratch);
    }
    if (p.wholeStretch) {
        // The streaming stores are seen by every other thread and process
        // before anything this thread writes after them.
        hwy::FlushStream();
    }
}

void clearRoundTheCaches(std::uint8_t* bytes, std::size_t count) {
    HWY_DYNAMIC_DISPATCH(fast::streamZeros)(bytes, count);
    hwy::FlushStream();
}

std::uint64_t convertPlateFast(const PlateConversion& plate, const InkSpan* inkSpans, bool outputZeroed,
                               KernelScratch& scratch) {
    fast::Plan plan;
    const std::uint64_t leftOut = fast::makePlan(
        plate, inkSpans, outputZeroed ? RecordWrites::eIntoZeroed : RecordWrites::eEveryRecord, plan);
    if (plan.columns > 0) {
        fast::runBlocks(plan, 0, plan.columns, scratch.m_Blocks->scratch);
    }
    return leftOut;
}

std::uint64_t convertPlateFast(const PlateConversion& plate) {
    KernelScratch scratch;
    return convertPlateFast(plate, nullptr, false, scratch);
}

}  // namespace ovra

#endif  // HWY_ONCE
