/*
 * Reads and changes environment variables and makes uniquely named temporary folders. Changes go
 * to the C runtime's copy first and then to the process's; if the first step fails, the second is
 * not tried.
 */
#include "platform/Environment.h"

#include <atomic>
#include <cstdlib>

#include "platform/win32/Windows.h"

namespace ovra::platform {

std::optional<std::string> environmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

bool setEnvironmentVariable(const std::string& name, const std::string& value) {
    // Both the runtime's copy (getenv) and the process's (for children).
    return ::_putenv_s(name.c_str(), value.c_str()) == 0 &&
           ::SetEnvironmentVariableW(win32::wide(name).c_str(), win32::wide(value).c_str()) != 0;
}

bool unsetEnvironmentVariable(const std::string& name) {
    // The runtime removes a variable when given an empty value, whereas the system call needs null
    // for that.
    return ::_putenv_s(name.c_str(), "") == 0 && ::SetEnvironmentVariableW(win32::wide(name).c_str(), nullptr) != 0;
}

Result<std::string> makeTemporaryFolder(const std::string& prefix) {
    wchar_t base[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
    if (length == 0) {
        return win32::lastError();
    }
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process id separates processes, and the counter separates calls within one tick:
        // "run-" may give run-4120-88211-0.
        const std::string name = prefix + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(::GetTickCount()) + "-" + std::to_string(counter++);
        // The system's temporary path ends in a backslash, so none is added.
        const std::string path = win32::utf8(base) + name;
        if (::CreateDirectoryW(win32::wide(path).c_str(), nullptr)) {
            return path;
        }
        // Only a taken name is worth another try, with the next count; after 100 of them the
        // caller gets file_exists.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            return win32::lastError();
        }
    }
    return std::make_error_code(std::errc::file_exists);
}

std::vector<std::string> temporaryFolderVariables() { return {"TMP", "TEMP"}; }

}  // namespace ovra::platform
