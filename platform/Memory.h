#pragma once
// Memory from the system: how much the process can still have, and advice
// about what it has allocated.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ovra::platform {

// Asks the system to back the whole pages of [data, data + bytes) with huge
// pages where it offers them (fewer TLB misses for a buffer that is read
// from end to end). Only advice: false when it was not taken, and the
// memory stays usable either way.
bool adviseHugePages(void* data, std::size_t bytes);

// Bytes the process can have without the system swapping; nothing when the
// system does not say. On Linux: MemAvailable, less where the process's
// control group allows less. On Windows: the physical memory available,
// less where the process's own address space has less room left (a 32-bit
// program has at most a few gigabytes, whatever the machine holds).
std::optional<std::uint64_t> availableMemory();

// Bytes of this process in physical memory now: its resident set (on
// Windows its working set); nothing when the system does not say.
std::optional<std::uint64_t> residentMemory();

}  // namespace ovra::platform
