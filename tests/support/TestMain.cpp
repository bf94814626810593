// The main of every test program: a child body when the program was started
// as a test's second process, the tests otherwise.

#include <gtest/gtest.h>

#include "tests/support/ChildBody.h"

int main(int argc, char** argv) {
    if (const auto code = ovra::test::runRequestedChildBody(argc, argv)) {
        return *code;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
