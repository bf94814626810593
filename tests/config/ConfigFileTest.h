#pragma once
// The configuration readers work on real files in a private temporary folder.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestEnvironment.h"

namespace ovra::test {

class ConfigFileTest : public ::testing::Test {
protected:
    // Writes the file and gives its path as the readers take it.
    std::u16string writeConfig(const std::string& content, const std::string& name = "config.xml") {
        const std::filesystem::path path = m_Dir.path() / name;
        writeFile(path, content);
        return path.u16string();
    }
    std::u16string missingFile() const { return (m_Dir.path() / "Setting" / "absent.xml").u16string(); }

    TempDir m_Dir;
};

}  // namespace ovra::test
