// How much memory the system says the process can still have.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/Memory.h"

namespace ovra::platform {
namespace {

// A figure is there, and a 32-bit process is never promised more than its
// address space holds, whatever the machine has.
TEST(AvailableMemory, IsKnownAndWithinTheAddressSpace) {
    const auto available = availableMemory();
    ASSERT_TRUE(available);
    EXPECT_GT(*available, 0U);
    if (sizeof(void*) == 4) {
        EXPECT_LE(*available, std::uint64_t{1} << 32);
    }
}

}  // namespace
}  // namespace ovra::platform
