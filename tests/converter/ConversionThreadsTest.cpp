// The conversion's thread count from OVRACONV_THREADS and the processors.

#include "converter/ConversionThreads.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ovra {
namespace {

struct CountCase {
    std::optional<std::string> setting;
    unsigned processors;
    int threads;
};

TEST(ConversionThreadCount, ASettingOfOneTo64WinsAnythingElseLeavesTheSmallerOf8AndTheProcessors) {
    const CountCase cases[] = {
        // Not set: the processors, at most 8, at least 1.
        {std::nullopt, 16, 8},
        {std::nullopt, 8, 8},
        {std::nullopt, 2, 2},
        {std::nullopt, 1, 1},
        {std::nullopt, 0, 1},
        // Set to a count: that count, also above the processors and 8.
        {"1", 16, 1},
        {"3", 2, 3},
        {"8", 2, 8},
        {"64", 4, 64},
        // Anything else is no count.
        {"", 4, 4},
        {"0", 4, 4},
        {"65", 4, 4},
        {"-2", 4, 4},
        {"+2", 4, 4},
        {" 2", 4, 4},
        {"2 ", 4, 4},
        {"2x", 4, 4},
        {"two", 16, 8},
        {"99999999999999999999", 2, 2},
    };
    for (const CountCase& c : cases) {
        EXPECT_EQ(conversionThreadCount(c.setting, c.processors), c.threads)
            << "setting \"" << c.setting.value_or("(not set)") << "\", " << c.processors << " processors";
    }
}

}  // namespace
}  // namespace ovra
