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
    struct Blocks;
    std::unique_ptr<Blocks> m_Blocks;
};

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
