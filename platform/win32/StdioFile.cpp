#include "platform/StdioFile.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/win32/Windows.h"

// The C runtime's narrow names are in the active code page; the wide ones
// take every name.

namespace ovra::platform {

std::FILE* openForReading(const std::string& path) { return ::_wfopen(win32::wide(path).c_str(), L"rb"); }

std::FILE* openForWriting(const std::string& path) { return ::_wfopen(win32::wide(path).c_str(), L"wb"); }

std::FILE* openScratchFile(const std::string& folder) {
    // No other handle may open it, and the system deletes it with its last
    // handle, also when the process is killed.
    static std::atomic<unsigned> count{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = folder + "\\.scratch-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(::GetTickCount64()) + "-" + std::to_string(count++);
        HANDLE handle = ::CreateFileW(win32::wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS) {
                continue;
            }
            errno = EACCES;
            return nullptr;
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            ::CloseHandle(handle);
            return nullptr;
        }
        std::FILE* file = ::_fdopen(fd, "w+b");
        if (file == nullptr) {
            ::_close(fd);
        }
        return file;
    }
    errno = EEXIST;
    return nullptr;
}

std::FILE* binaryStandardInput() {
    ::_setmode(::_fileno(stdin), _O_BINARY);
    return stdin;
}

}  // namespace ovra::platform
