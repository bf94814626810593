#include "platform/InputStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>

#include "platform/Interruption.h"
#include "platform/posix/SystemError.h"

// A file the stream opens itself is opened without blocking, so a FIFO
// without a writer opens at once; a read that finds nothing waits for it in
// a poll beside the interruptions. Standard input is left as its parent
// made it (blocking or not: the setting belongs to every process that
// shares it), so it is read only once a poll says that the read will not
// block.

namespace ovra::platform {

Result<InputStream> InputStream::open(const std::string& path) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            return InputStream(fd, UniqueHandle(fd));
        }
        if (errno != EINTR) {
            return posix::lastError();
        }
    }
}

InputStream InputStream::standardInput() { return InputStream(STDIN_FILENO, UniqueHandle()); }

Result<std::size_t> InputStream::read(void* into, std::size_t bytes) {
    if (bytes == 0) {
        return std::size_t{0};
    }
    for (;;) {
        // A poll that finds the descriptor ready costs little beside the
        // read, and keeps a blocking standard input from blocking.
        if (waitUnlessInterrupted(m_Handle, std::chrono::milliseconds::max()) == WaitEnd::eInterrupted) {
            return std::make_error_code(std::errc::interrupted);
        }
        const ssize_t got = ::read(m_Handle, into, bytes);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        // Another reader of a shared pipe may have taken the bytes first.
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return posix::lastError();
        }
    }
}

std::optional<std::uint64_t> InputStream::seek(std::int64_t offset, Origin origin) {
    const int whence = origin == Origin::eStart ? SEEK_SET : origin == Origin::eCurrent ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(m_Handle, static_cast<off_t>(offset), whence);
    if (at < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(at);
}

bool InputStream::enlargePipe(std::size_t bytes) {
    struct stat info {};
    if (::fstat(m_Handle, &info) != 0 || !S_ISFIFO(info.st_mode) || bytes > INT_MAX) {
        return false;
    }
    // An unprivileged process may ask up to /proc/sys/fs/pipe-max-size (1 MiB
    // by default).
    return ::fcntl(m_Handle, F_SETPIPE_SZ, static_cast<int>(bytes)) >= static_cast<int>(bytes);
}

std::optional<std::uint64_t> InputStream::size() const {
    struct stat info {};
    if (::fstat(m_Handle, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace ovra::platform
