#include "platform/Event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/ObjectNames.h"

namespace ovra::platform {

namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

}  // namespace

std::unique_ptr<NamedEvent> NamedEvent::createOrOpen(std::string_view name) {
    auto path = objectPath(name);
    if (!path) {
        return nullptr;
    }
    bool created = ::mkfifo(path->c_str(), 0600) == 0;
    if (!created && errno != EEXIST) {
        return nullptr;
    }
    UniqueFd fd(::open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (created) {
            ::unlink(path->c_str());
        }
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        return nullptr;  // a file of that name that is no event
    }
    return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(fd), std::move(*path), created));
}

bool NamedEvent::signalByName(std::string_view name) {
    auto path = objectPath(name);
    if (!path) {
        return false;
    }
    UniqueFd fd(::open(path->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        return false;
    }
    const char one = 1;
    return ::write(fd.get(), &one, 1) == 1 || errno == EAGAIN;  // full: signalled already
}

NamedEvent::~NamedEvent() { removeName(); }

void NamedEvent::removeName() {
    if (m_Created) {
        ::unlink(m_Path.c_str());
        m_Created = false;
    }
}

void NamedEvent::set() {
    const char one = 1;
    [[maybe_unused]] auto written = ::write(m_Fd.get(), &one, 1);  // EAGAIN: full, so signalled
}

void NamedEvent::reset() {
    char drain[256];
    while (::read(m_Fd.get(), drain, sizeof drain) > 0) {
    }
}

bool NamedEvent::isSignalled() const { return readable(m_Fd.get()); }

std::unique_ptr<UnnamedEvent> UnnamedEvent::create() {
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) {
        return nullptr;
    }
    return std::unique_ptr<UnnamedEvent>(new UnnamedEvent(std::move(fd)));
}

void UnnamedEvent::set() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_Fd.get(), &one, sizeof one);
}

void UnnamedEvent::reset() {
    std::uint64_t value = 0;
    [[maybe_unused]] auto got = ::read(m_Fd.get(), &value, sizeof value);
}

bool UnnamedEvent::isSignalled() const { return readable(m_Fd.get()); }

}  // namespace ovra::platform
