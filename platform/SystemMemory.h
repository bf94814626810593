#pragma once
// How much memory the system can give this process now.

#include <cstdint>
#include <optional>

namespace ovra::platform {

// Bytes the process can have without the system swapping; nothing when the
// system does not say. On Linux: MemAvailable, less where the process's
// control group allows less. On Windows: the physical memory available,
// less where the process's own address space has less room left (a 32-bit
// program has at most a few gigabytes, whatever the machine holds).
std::optional<std::uint64_t> availableMemory();

}  // namespace ovra::platform
