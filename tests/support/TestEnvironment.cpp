#include "tests/support/TestEnvironment.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace ovra::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovratest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_Path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_Path, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : m_Name(std::move(name)) {
    const char* old = std::getenv(m_Name.c_str());
    m_HadValue = old != nullptr;
    if (m_HadValue) {
        m_Old = old;
    }
    setenv(m_Name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (m_HadValue) {
        setenv(m_Name.c_str(), m_Old.c_str(), 1);
    } else {
        unsetenv(m_Name.c_str());
    }
}

std::string workerPath() {
    return std::filesystem::weakly_canonical(OVRACONV_WORKER_PATH).string();
}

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
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace ovra::test
