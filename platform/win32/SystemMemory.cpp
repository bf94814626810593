/*
 * Gives the memory this process can still use, limited by its free address space, or nothing when
 * the query fails.
 */
#include "platform/SystemMemory.h"

#include <algorithm>

#include "platform/win32/Windows.h"

namespace ovra::platform {

std::optional<std::uint64_t> availableMemory() {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) {
        return std::nullopt;
    }
    return std::min<std::uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
}

}  // namespace ovra::platform
