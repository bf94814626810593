// Huge-page advice on memory of the process's own.

#include "platform/Memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace ovra::platform {
namespace {

// The system offers huge pages to memory that asks for them.
bool hugePagesOnAdvice() {
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(setting, text);
    return text.find("[always]") != std::string::npos || text.find("[madvise]") != std::string::npos;
}

// Whole pages inside the range are advised; a range that holds none is not,
// and the memory stays as it was and usable either way.
TEST(AdviseHugePages, AdvisesTheWholePagesOfARangeAndLeavesTheBytesAlone) {
    constexpr std::size_t kBytes = std::size_t{8} << 20;
    void* mapped = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<std::uint8_t*>(mapped);
    std::memset(bytes, 0x5A, kBytes);

    struct Case {
        const char* what;
        std::uint8_t* data;
        std::size_t size;
        bool advised;
    };
    const Case cases[] = {
        {"no memory", nullptr, kBytes, false},
        {"less than a page", bytes + 10, 100, false},
        {"one page cut at both ends", bytes + 10, 4096, false},
        {"a few pages from an odd start", bytes + 1000, 3 * 4096, true},
        {"the whole mapping", bytes, kBytes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.advised && !hugePagesOnAdvice()) {
            continue;  // the system has no huge pages to offer
        }
        EXPECT_EQ(adviseHugePages(c.data, c.size), c.advised);
    }
    for (std::size_t at = 0; at < kBytes; at += 4093) {
        ASSERT_EQ(bytes[at], 0x5A) << at;
    }
    bytes[kBytes - 1] = 1;
    EXPECT_EQ(bytes[kBytes - 1], 1);
    ::munmap(mapped, kBytes);
}

}  // namespace
}  // namespace ovra::platform
