#pragma once
// The plate conversion as the worker runs it: the same bytes as
// convertPlateReference, many columns at a time.
//
// Everything that does not change along the line is worked out once per
// plate: the band line each nozzle samples, the columns in which it can
// print at all, and the window it uses in even and odd columns. The band is
// then read a block of columns at a time, each nozzle's line from left to
// right, and the drop values are gathered into the records of the block in a
// small buffer before they are written out together.
//
// The drop value of a pixel is its two top bits, so a pixel below 64 never
// prints. A line's ink span (the bytes from its first to its last pixel of
// 64 or more) lets the conversion pass over nozzles, and whole blocks of
// columns, that can only print zeros.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "converter/ReferenceKernel.h"

namespace ovra {

namespace fast {
struct Plan;
}  // namespace fast

class PlatePlan;

// The bytes [begin, end) of a scan line hold every pixel of the line that
// prints (64 or more). A line without such a pixel has begin == end == 0.
struct InkSpan {
    std::int32_t begin;
    std::int32_t end;

    constexpr bool blank() const { return begin >= end; }
    friend constexpr bool operator==(const InkSpan&, const InkSpan&) = default;
};

// The ink span of `length` bytes.
InkSpan findInkSpan(const std::uint8_t* line, std::size_t length);

// The kernel's working memory, where the words of a block of columns are
// gathered (about 690 KiB: more than a thread's stack may hold). Made once,
// where memory is allocated, and handed to every conversion; a conversion
// running on another thread needs one of its own. Making one throws
// std::bad_alloc when the memory cannot be had.
class KernelScratch {
public:
    KernelScratch();
    ~KernelScratch();
    KernelScratch(KernelScratch&&) noexcept;
    KernelScratch& operator=(KernelScratch&&) noexcept;

private:
    friend std::uint64_t convertPlateFast(const PlateConversion&, const InkSpan*, bool, KernelScratch&);
    friend void convertColumns(const PlatePlan&, std::int32_t, std::int32_t, KernelScratch&);
    struct Blocks;
    std::unique_ptr<Blocks> m_Blocks;
};

// How the kernel writes a plate's output.
enum class RecordWrites : std::uint8_t {
    // Every record of a converted column, through the caches.
    eEveryRecord,
    // The output holds zeros on entry, so records that can only be zero are
    // not written (with an interleave of 1 or 2, where no two converted
    // columns share a record; with any other they are written anyway).
    eIntoZeroed,
    // Every byte of the columns' own stretch of the output (see
    // PlatePlan::stretchBytes), whatever it held, with streaming stores that
    // go round the caches: the output need not be cleared first, and is
    // written once. The stretch of column j is its record j with an
    // interleave of 2; with 1 it is the records 2j and 2j + 1, the one of
    // the column's own parity and a zero one of the other, as far as they
    // fit. With any other interleave columns share records, and the plate
    // is written as with eEveryRecord.
    eWholeStretch,
};

// How far a plate's pass reaches in its output, worked out without
// preparing it.
struct PlateReach {
    // Converted columns whose records fit, and those whose records do not.
    std::int32_t columns;
    std::uint64_t leftOut;
    // With RecordWrites::eWholeStretch, the bytes from the start of the
    // plate's output that converting all columns writes; 0 otherwise.
    std::uint64_t stretchBytes;
};
PlateReach plateReach(const PlateConversion& plate, RecordWrites writes);

// Zeros over `count` bytes with streaming stores, as eWholeStretch writes
// the records: for the parts of an output region that no record covers.
void clearRoundTheCaches(std::uint8_t* bytes, std::size_t count);

// A plate's pass worked out for the kernel: where each nozzle reads, in
// which columns it prints, how the records go out. Prepared once per pass,
// it may then be converted in pieces of columns, on several threads at once
// (each with a KernelScratch of its own), since the records of distinct
// columns never share bytes with an interleave of 1 or 2. Made where
// memory is allocated (it holds some 25 KiB); preparing allocates nothing.
class PlatePlan {
public:
    PlatePlan();
    ~PlatePlan();
    PlatePlan(PlatePlan&&) noexcept;
    PlatePlan& operator=(PlatePlan&&) noexcept;

    // Works the pass out; returns the number of converted columns whose
    // record does not fit. The band, the spans and the output must stay as
    // they are until the columns are converted.
    std::uint64_t prepare(const PlateConversion& plate, const InkSpan* inkSpans, RecordWrites writes);
    // The converted columns whose records fit, j = 0 to columns() - 1 (column
    // parity + 2j of the plate).
    std::int32_t columns() const;
    // With RecordWrites::eWholeStretch, the bytes from the start of the
    // plate's output that converting all columns writes; 0 otherwise.
    std::uint64_t stretchBytes() const;

private:
    friend void convertColumns(const PlatePlan&, std::int32_t, std::int32_t, KernelScratch&);
    std::unique_ptr<fast::Plan> m_Plan;
};

// Converts the columns [begin, end) of a prepared plate (cut to [0,
// columns())). The same bytes, whichever pieces the columns are cut into.
void convertColumns(const PlatePlan& plan, std::int32_t begin, std::int32_t end, KernelScratch& scratch);

// Same result and same bytes as convertPlateReference, told more about the
// band and the output. `inkSpans`, when not null, holds the ink span of
// every whole line of the band buffer (plate.bandBytes / plate.lineLength
// of them), in buffer order. With `outputZeroed` the output holds zeros on
// entry, and records that can only be zero are not written (with an
// interleave of 1 or 2, where no two converted columns share a record;
// otherwise they are written anyway).
std::uint64_t convertPlateFast(const PlateConversion& plate, const InkSpan* inkSpans, bool outputZeroed,
                               KernelScratch& scratch);

// The same without ink spans, with a working memory of its own: for tests
// and benchmarks, since it allocates.
std::uint64_t convertPlateFast(const PlateConversion& plate);

}  // namespace ovra
