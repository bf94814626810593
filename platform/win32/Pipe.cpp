/*
 * Wraps an anonymous pipe: writing blocks until every byte is in, while reading takes just what
 * already waits, so a reader can drain the pipe without being held up.
 */
#include "platform/Pipe.h"

#include <algorithm>

#include "platform/win32/Windows.h"

namespace ovra::platform {

Result<Pipe> Pipe::create() {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, 0)) {
        return win32::lastError();
    }
    return Pipe(UniqueHandle(read), UniqueHandle(write));
}

bool Pipe::write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1U << 20));
        DWORD written = 0;
        // On failure, chunks written earlier stay in the pipe, and the caller is not told how
        // many.
        if (!::WriteFile(m_Write.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

std::string Pipe::readAvailable(std::size_t limit) {
    std::string bytes;
    char chunk[4096];
    // ReadFile would block on an empty pipe, hence the look before each read. With a limit of 5000
    // and 6000 bytes waiting, the rounds read 4096 and then 904.
    while (bytes.size() < limit) {
        DWORD waiting = 0;
        // Fails once the writer has gone and everything has been read.
        if (!::PeekNamedPipe(m_Read.get(), nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) {
            break;
        }
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>({sizeof chunk, limit - bytes.size(), waiting}));
        DWORD got = 0;
        if (!::ReadFile(m_Read.get(), chunk, wanted, &got, nullptr) || got == 0) {
            break;
        }
        bytes.append(chunk, got);
    }
    return bytes;
}

std::error_code makeFifo(const std::string&) { return std::make_error_code(std::errc::operation_not_supported); }

}  // namespace ovra::platform
