#pragma once
// The deflate engine of the PNG writer: a strip of raw rows compressed on
// its own into deflate blocks that join with the next strip's, so that
// strips compressed on different threads form one stream.
//
// One engine per build: ISA-L's igzip where the build has it (the Linux
// builds), zlib otherwise (the Windows builds). At level 1 each, igzip
// compresses the pictures' rows four to five times as fast as zlib and into
// fewer bytes; either engine's streams read the same. The bytes of a
// picture may therefore differ between the two builds and, with igzip's
// processor-specific code, between machines, never its pixels.

#include <cstdint>
#include <span>
#include <vector>

namespace ovra::job {

// Deflates `raw` into `out` (its bytes replaced): raw deflate, no zlib
// header. A strip that is not `last` ends on a byte boundary after a full
// flush, so the next strip's blocks can follow it; the `last` strip ends the
// stream. False when the engine fails, or for a strip of 4 GiB or more,
// which neither engine takes in one call.
bool deflateStrip(std::span<const std::uint8_t> raw, bool last, std::vector<std::uint8_t>& out);

// The zlib (Adler-32) checksum of `raw`, started afresh.
std::uint32_t adlerOf(std::span<const std::uint8_t> raw);

}  // namespace ovra::job
