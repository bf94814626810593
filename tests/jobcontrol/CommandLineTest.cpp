/*
 * Checks how parseProcessId reads text: leading blanks and one sign are accepted, reading stops at
 * the first other character, no digits give 0, and numbers out of range stop at the int limits.
 */
#include <gtest/gtest.h>

#include <climits>

#include "jobcontrol/ProcessEntry.h"

namespace ovra {
namespace {

TEST(ParentIdText, ReadsLeadingDecimalDigitsOnly) {
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"1234", 1234},       {"  1234abc", 1234}, {"\t+17", 17},  {"-5", -5},     {"", 0},
        {"abc", 0},           {"0", 0},            {"+-3", 0},     {" 12 34", 12}, {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseProcessId(c.text), c.expected) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace ovra
