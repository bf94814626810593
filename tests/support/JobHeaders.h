#pragma once
// Job headers for tests: one valid job that every test can start from and
// change what it is about.

#include <cstddef>
#include <cstdint>

#include "sharedarea/JobHeader.h"

namespace ovra::test {

// A 600000 job: interleave 2, nozzle pitch 1, pass step 300, line offset
// -1200 (so every nozzle of a pass reads a line of its band), `plates`
// plates of mask bits 0 upwards, `lineLength`-byte lines, band buffers of
// one head height, 2000 lines, and an output region after the data region
// that holds every record of a pass.
JobHeader validHeader(std::int32_t plates = 1, std::int32_t lineLength = 64, std::int32_t columnCount = 0);

// Bytes the mapping needs for that header's data and output regions.
std::size_t mappingSizeFor(const JobHeader& header);

}  // namespace ovra::test
