/*
 * Changes a test's surroundings in constructors and undoes that in destructors, and reads and
 * writes files in binary mode, so text goes through byte for byte.
 */
#include "tests/support/TestEnvironment.h"

#include "platform/Environment.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace ovra::test {

TempDir::TempDir() {
    auto folder = platform::makeTemporaryFolder("ovratest-");
    if (!folder) {
        throw std::runtime_error("cannot make a temporary folder: " + folder.reason());
    }
    m_Path = std::filesystem::u8path(*folder);
}

TempDir::~TempDir() {
    // The overload with an error code reports a failed removal there instead of throwing, which in
    // a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(m_Path, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : m_Name(std::move(name)) {
    const auto old = platform::environmentVariable(m_Name);
    // An unset variable is told apart from an empty one, because the destructor unsets the first
    // and writes the second back.
    m_HadValue = old.has_value();
    if (m_HadValue) {
        m_Old = *old;
    }
    platform::setEnvironmentVariable(m_Name, value);
}

ScopedEnv::~ScopedEnv() {
    if (m_HadValue) {
        platform::setEnvironmentVariable(m_Name, m_Old);
    } else {
        platform::unsetEnvironmentVariable(m_Name);
    }
}

std::string workerPath() { return OVRACONV_WORKER_PATH; }

std::filesystem::path sourceDir() { return OVRACONV_SOURCE_DIR; }

void writeFile(const std::filesystem::path& path, const std::string& content) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty text, not an error.
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace ovra::test
