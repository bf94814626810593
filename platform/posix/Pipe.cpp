/*
 * Wraps an anonymous pipe and creates FIFOs. Writing goes on until all bytes are accepted or an
 * error occurs, while reading takes only what poll reports as ready.
 */
#include "platform/Pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/SystemError.h"

namespace ovra::platform {

Result<Pipe> Pipe::create() {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return posix::lastError();
    }
    return Pipe(UniqueHandle(ends[0]), UniqueHandle(ends[1]));
}

bool Pipe::write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_Write.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // On false, the first done bytes are in the pipe already, so a caller that repeats the
        // whole text would send them twice.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string Pipe::readAvailable(std::size_t limit) {
    std::string bytes;
    char chunk[4096];
    while (bytes.size() < limit) {
        pollfd p{m_Read.get(), POLLIN, 0};
        // The zero time-out makes poll return at once, so an empty pipe ends the loop.
        if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) {
            break;
        }
        // The smaller size keeps the result within limit: with a limit of 5000, a full first chunk
        // of 4096 leaves 904 to ask for.
        const ssize_t got = ::read(m_Read.get(), chunk, std::min(sizeof chunk, limit - bytes.size()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::error_code makeFifo(const std::string& path) {
    return ::mkfifo(path.c_str(), 0600) == 0 ? std::error_code() : posix::lastError();
}

}  // namespace ovra::platform
