#include "platform/Memory.h"

#include <algorithm>
#include <mutex>

#include "platform/win32/Windows.h"

#include <psapi.h>

// Large pages on Windows need a privilege a print job's process does not
// hold, and memory already allocated cannot be moved onto them: the advice
// is never taken.

namespace ovra::platform {

bool adviseHugePages(void*, std::size_t) { return false; }

std::optional<std::uint64_t> availableMemory() {
    // Wine answers from a reading it keeps for the whole process, and a
    // thread that asks while another refreshes it may get the reading half
    // filled in, with no memory available: one thread asks at a time, and a
    // reading of nothing available is taken for no reading.
    static std::mutex asking;
    const std::lock_guard<std::mutex> hold(asking);
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) {
        return std::nullopt;
    }
    const std::uint64_t available = std::min<std::uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
    if (available == 0) {
        return std::nullopt;
    }
    return available;
}

std::optional<std::uint64_t> residentMemory() {
    PROCESS_MEMORY_COUNTERS memory{};
    if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof memory)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(memory.WorkingSetSize);
}

}  // namespace ovra::platform
