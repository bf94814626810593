#include "platform/Event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/posix/ObjectFile.h"
#include "platform/posix/ObjectNames.h"
#include "platform/posix/SystemError.h"

// A named event is a FIFO in the object directory: it is signalled while at
// least one byte is unread in it. The unnamed event is an eventfd.

namespace ovra::platform {

namespace {

bool readableWithin(int fd, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready == 1 && (p.revents & POLLIN) != 0;
}

}  // namespace

Result<NamedEvent> NamedEvent::createOrOpen(std::string_view name) {
    auto path = posix::objectPath(name);
    if (!path) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const bool created = ::mkfifo(path->c_str(), 0600) == 0;
    if (!created && errno != EEXIST) {
        return posix::lastError();
    }
    UniqueHandle fd = posix::openObjectFile(*path, O_RDWR, posix::ObjectType::eFifo);
    if (!fd) {
        const int error = errno;
        if (created) {
            ::unlink(path->c_str());
        }
        // A link (ELOOP), a folder (EISDIR), a socket (ENXIO), a file that
        // is no FIFO (EINVAL) or somebody else's FIFO (EPERM).
        if (error == ELOOP || error == EISDIR || error == ENXIO || error == EINVAL || error == EPERM) {
            return std::make_error_code(std::errc::file_exists);
        }
        return std::error_code(error, std::system_category());
    }
    return NamedEvent(std::move(fd), std::move(*path), created);
}

bool NamedEvent::signalByName(std::string_view name, const ObjectFolder& folder) {
    auto path = posix::objectPath(name, folder);
    if (!path) {
        return false;
    }
    UniqueHandle fd = posix::openObjectFile(*path, O_WRONLY, posix::ObjectType::eFifo);
    if (!fd) {
        return false;
    }
    const char one = 1;
    return ::write(fd.get(), &one, 1) == 1 || errno == EAGAIN;  // full: signalled already
}

NamedEvent::NamedEvent(NamedEvent&& other) noexcept
    : m_Handle(std::move(other.m_Handle)),
      m_Name(std::move(other.m_Name)),
      m_Created(std::exchange(other.m_Created, false)) {}

NamedEvent::~NamedEvent() { removeName(); }

void NamedEvent::removeName() {
    if (m_Created) {
        ::unlink(m_Name.c_str());
        m_Created = false;
    }
}

bool NamedEvent::holdExclusively() {
    // The kernel drops the flock with the last descriptor of the process, so
    // a holder that died leaves the event free for the next one.
    return ::flock(m_Handle.get(), LOCK_EX | LOCK_NB) == 0;
}

void NamedEvent::set() {
    const char one = 1;
    [[maybe_unused]] auto written = ::write(m_Handle.get(), &one, 1);  // EAGAIN: full, so signalled
}

void NamedEvent::reset() {
    char drain[256];
    while (::read(m_Handle.get(), drain, sizeof drain) > 0) {
    }
}

bool NamedEvent::isSignalled() const { return readableWithin(m_Handle.get(), 0); }

bool NamedEvent::waitSignalled(std::chrono::milliseconds timeout) const {
    const auto milliseconds = std::min<std::chrono::milliseconds::rep>(timeout.count(), 1 << 30);
    return readableWithin(m_Handle.get(), static_cast<int>(milliseconds));
}

Result<UnnamedEvent> UnnamedEvent::create() {
    UniqueHandle fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) {
        return posix::lastError();
    }
    return UnnamedEvent(std::move(fd));
}

void UnnamedEvent::set() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_Handle.get(), &one, sizeof one);
}

void UnnamedEvent::reset() {
    std::uint64_t value = 0;
    [[maybe_unused]] auto got = ::read(m_Handle.get(), &value, sizeof value);
}

bool UnnamedEvent::isSignalled() const { return readableWithin(m_Handle.get(), 0); }

}  // namespace ovra::platform
