#pragma once
// The band store's copy of a scan line: the bytes copied and the line's ink
// span found in one pass over the source; and the carry-over's copy of the
// lines a band keeps.

#include <cstddef>
#include <cstdint>

#include "converter/FastKernel.h"

namespace ovra {

// Copies `length` bytes from `source` to `target` (which must not overlap)
// and returns the ink span of those bytes, as findInkSpan gives it. With
// `streaming` the bytes written go round the caches (streaming stores): for
// a target that is not read again before other data would have pushed it out
// of them anyway, the copy then neither reads the target's old bytes in nor
// evicts what the caches hold. The bytes are in memory for every thread and
// process once the call returns.
InkSpan copyLineFindingInk(std::uint8_t* target, const std::uint8_t* source, std::size_t length, bool streaming);

// Copies `length` bytes from `source` to `target` (which must not overlap)
// with streaming stores, as above.
void copyStreaming(std::uint8_t* target, const std::uint8_t* source, std::size_t length);

}  // namespace ovra
