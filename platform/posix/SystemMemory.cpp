/*
 * Works out how many bytes of memory this process can still take. It starts from the kernel's
 * MemAvailable figure and lowers it to what the process's cgroup v2 limit leaves, when that is
 * less. Either source may be absent; the result is empty when neither gives a number.
 */
#include "platform/SystemMemory.h"

#include <algorithm>
#include <fstream>
#include <string>

namespace ovra::platform {

namespace {

std::optional<std::uint64_t> readNumber(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    // A group without a limit holds the word "max", which counts as no number here.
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
        // The line "0::/a/b" gives the folder /sys/fs/cgroup/a/b.
        const std::string folder = "/sys/fs/cgroup" + line.substr(3);
        const auto limit = readNumber(folder + "/memory.max");
        const auto used = readNumber(folder + "/memory.current");
        if (limit && used) {
            // Usage can exceed the limit, and the unsigned difference would then wrap to a huge
            // number.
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
            // The figure is in units of 1024 bytes.
            available = value * 1024;
            break;
        }
    }
    if (const auto room = cgroupRoom()) {
        available = available ? std::min(*available, *room) : *room;
    }
    return available;
}

}  // namespace ovra::platform
