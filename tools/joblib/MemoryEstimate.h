#pragma once
// The memory a job will take, worked out from its sizes before anything big
// is allocated, so that a job that cannot fit is refused with the figure
// instead of failing half-way.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovra::job {

struct MemoryItem {
    std::string key;   // for a report: "printRebuildBytes"
    std::string what;  // for a message: "print rebuild"
    std::uint64_t bytes = 0;
};

struct MemoryEstimate {
    std::vector<MemoryItem> items;
    void add(std::string key, std::string what, std::uint64_t bytes) {
        items.push_back({std::move(key), std::move(what), bytes});
    }
    std::uint64_t total() const;
    // "1.2 GB (plates 600 MB, print rebuild 600 MB, ...)"
    std::string describe() const;
};

// "4G", "512M", "1.5G", "300000000": K, M, G and T count in powers of 1024,
// KB, MB, GB and TB in powers of 1000; nothing for anything else.
std::optional<std::uint64_t> parseSize(const std::string& text);
// "1.6 GB", "840 MB", "12 kB", "17 bytes".
std::string sizeText(std::uint64_t bytes);

}  // namespace ovra::job
