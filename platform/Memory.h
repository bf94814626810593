#pragma once
// Advice to the system about memory the process has allocated.

#include <cstddef>

namespace ovra::platform {

// Asks the system to back the whole pages of [data, data + bytes) with huge
// pages where it offers them (fewer TLB misses for a buffer that is read
// from end to end). Only advice: false when it was not taken, and the
// memory stays usable either way.
bool adviseHugePages(void* data, std::size_t bytes);

}  // namespace ovra::platform
