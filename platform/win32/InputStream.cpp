#include "platform/InputStream.h"

#include <algorithm>
#include <chrono>

#include "platform/Interruption.h"
#include "platform/win32/Windows.h"

// Opening a file or a pipe by name never blocks on Windows. Reading does,
// for a pipe (an anonymous one cannot be read asynchronously): a pipe is
// read only once PeekNamedPipe finds bytes in it or its writer gone, and
// in between the stream waits on the interruption event a few milliseconds
// at a time. Files and devices are read as they come.

namespace ovra::platform {

namespace {

// How long a read of an empty pipe waits for an interruption before it
// looks into the pipe again.
constexpr std::chrono::milliseconds kPipeLook{2};

// The most one read asks for. The system may commit every page of a read's
// buffer before it reads (Wine does, when it checks that the buffer can be
// written), so a buffer sized by what a file claims, larger than what it
// holds, would cost all its pages; in steps of this it costs the pages the
// bytes reach and one step more.
constexpr std::size_t kLargestRead = std::size_t{4} << 20;

}  // namespace

Result<InputStream> InputStream::open(const std::string& path) {
    HANDLE file = ::CreateFileW(win32::wide(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return win32::lastError();
    }
    return InputStream(file, UniqueHandle(file));
}

InputStream InputStream::standardInput() { return InputStream(::GetStdHandle(STD_INPUT_HANDLE), UniqueHandle()); }

Result<std::size_t> InputStream::read(void* into, std::size_t bytes) {
    if (bytes == 0) {
        return std::size_t{0};
    }
    auto chunk = static_cast<DWORD>(std::min(bytes, kLargestRead));
    if (::GetFileType(m_Handle) == FILE_TYPE_PIPE) {
        for (;;) {
            DWORD waiting = 0;
            if (!::PeekNamedPipe(m_Handle, nullptr, 0, nullptr, &waiting, nullptr)) {
                const DWORD error = ::GetLastError();
                if (error == ERROR_BROKEN_PIPE) {
                    return std::size_t{0};  // the writer has gone: the end of the data
                }
                return std::error_code(static_cast<int>(error), std::system_category());
            }
            if (waiting > 0) {
                chunk = std::min(chunk, waiting);
                break;
            }
            if (waitUnlessInterrupted(nullptr, kPipeLook) == WaitEnd::eInterrupted) {
                return std::make_error_code(std::errc::interrupted);
            }
        }
    }
    DWORD got = 0;
    if (!::ReadFile(m_Handle, into, chunk, &got, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            return std::size_t{0};
        }
        // A console read that Ctrl+C cut short.
        if (error == ERROR_OPERATION_ABORTED && interruption() != 0) {
            return std::make_error_code(std::errc::interrupted);
        }
        return std::error_code(static_cast<int>(error), std::system_category());
    }
    return static_cast<std::size_t>(got);
}

std::optional<std::uint64_t> InputStream::seek(std::int64_t offset, Origin origin) {
    if (::GetFileType(m_Handle) != FILE_TYPE_DISK) {
        return std::nullopt;
    }
    const DWORD method = origin == Origin::eStart ? FILE_BEGIN : origin == Origin::eCurrent ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER at;
    if (!::SetFilePointerEx(m_Handle, distance, &at, method)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(at.QuadPart);
}

// A pipe's buffer is set by the one who makes it.
bool InputStream::enlargePipe(std::size_t) { return false; }

std::optional<std::uint64_t> InputStream::size() const {
    LARGE_INTEGER bytes;
    if (::GetFileType(m_Handle) != FILE_TYPE_DISK || !::GetFileSizeEx(m_Handle, &bytes)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(bytes.QuadPart);
}

}  // namespace ovra::platform
