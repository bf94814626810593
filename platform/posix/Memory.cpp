/*
 * Passes huge-page hints to the kernel and reads memory figures from /proc and the cgroup v2
 * files. The available amount is the smaller of the machine-wide figure and the room left in the
 * process's own control group. Either source may be missing; the result is empty only when both
 * are.
 */
#include "platform/Memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace ovra::platform {

bool adviseHugePages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // madvise needs a page-aligned start, so the range shrinks inward to whole pages. With
    // 4096-byte pages, data at 5000 and 10000 bytes, first is 8192 and last is 12288, so one page
    // is advised.
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + bytes) / page * page;
    if (data == nullptr || last <= first) {
        return false;
    }
    return ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0;
#else
    (void)data;
    (void)bytes;
    return false;
#endif
}

namespace {

std::optional<std::uint64_t> readNumber(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    // The word max stands for no limit, so it gives no number, just as an unreadable file does.
    if (!(in >> text) || text == "max") {
        return std::nullopt;
    }
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The control group's own limit (cgroup v2), less what it uses already.
std::optional<std::uint64_t> cgroupRoom() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("0::", 0) != 0) {
            continue;
        }
        const std::string folder = "/sys/fs/cgroup" + line.substr(3);
        const auto limit = readNumber(folder + "/memory.max");
        const auto used = readNumber(folder + "/memory.current");
        if (limit && used) {
            // Usage can stand above the limit, and the unsigned difference would then wrap to a
            // huge number.
            return *limit > *used ? *limit - *used : 0;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> availableMemory() {
    std::optional<std::uint64_t> available;
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0;
    std::string unit;
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemAvailable:") {
            // /proc/meminfo counts in units of 1024 bytes.
            available = value * 1024;
            break;
        }
    }
    if (const auto room = cgroupRoom()) {
        available = available ? std::min(*available, *room) : *room;
    }
    return available;
}

std::optional<std::uint64_t> residentMemory() {
    // Its second number is the resident pages.
    std::ifstream in("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    if (!(in >> size >> resident)) {
        return std::nullopt;
    }
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace ovra::platform
