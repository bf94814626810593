#include "platform/Memory.h"

#include <algorithm>

#include "platform/win32/Windows.h"

// Large pages on Windows need a privilege a print job's process does not
// hold, and memory already allocated cannot be moved onto them: the advice
// is never taken.

namespace ovra::platform {

bool adviseHugePages(void*, std::size_t) { return false; }

std::optional<std::uint64_t> availableMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) {
        return std::nullopt;
    }
    return std::min<std::uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
}

}  // namespace ovra::platform
