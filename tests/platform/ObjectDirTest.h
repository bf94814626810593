#pragma once
// A fixture whose named kernel objects live in a private object directory.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestEnvironment.h"

namespace ovra::test {

class ObjectDirTest : public ::testing::Test {
protected:
    // The file that stands for the object `name`.
    std::string pathOf(const std::string& name) const { return (m_Dir.path() / name).string(); }

    TempDir m_Dir;
    ScopedEnv m_ObjectDir{"OVRACONV_OBJECT_DIR", m_Dir.str()};
};

}  // namespace ovra::test
