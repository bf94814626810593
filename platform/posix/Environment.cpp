/*
 * Reads and changes this process's environment variables and creates uniquely named folders in the
 * system's temporary folder.
 */
#include "platform/Environment.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "platform/posix/SystemError.h"

namespace ovra::platform {

std::optional<std::string> environmentVariable(const std::string& name) {
    const char* value = ::getenv(name.c_str());
    // A variable set to nothing gives an empty string, not nullopt.
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

bool setEnvironmentVariable(const std::string& name, const std::string& value) {
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unsetEnvironmentVariable(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

Result<std::string> makeTemporaryFolder(const std::string& prefix) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        return error;
    }
    // mkdtemp() needs the six X at the end and overwrites them in place, so `pattern` holds the
    // real path afterwards.
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return posix::lastError();
    }
    return pattern;
}

std::vector<std::string> temporaryFolderVariables() { return {"TMPDIR"}; }

}  // namespace ovra::platform
