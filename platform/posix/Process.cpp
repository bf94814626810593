#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace ovra::platform {

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

void prepareProcess() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is this one: the ones below are open.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

ProcessHandle ProcessHandle::open(std::int32_t pid) {
    if (pid <= 0) {
        return ProcessHandle();
    }
    // pidfd_open gives close-on-exec descriptors by itself.
    long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U);
    if (fd < 0) {
        return ProcessHandle();
    }
    return ProcessHandle(UniqueFd(static_cast<int>(fd)));
}

bool ProcessHandle::hasEnded() const {
    if (isNull()) {
        return false;
    }
    pollfd p{m_Fd.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

int waitForAny(const ProcessHandle& process, int eventFd) {
    if (process.isNull() || eventFd < 0) {
        return -1;
    }
    pollfd fds[2] = {{process.fd(), POLLIN, 0}, {eventFd, POLLIN, 0}};
    for (;;) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (fds[0].revents != 0) {
            return 0;  // the process has ended; this wins over the event
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return 1;
        }
        if (fds[1].revents != 0) {
            return -1;  // the event's descriptor broke
        }
    }
}

}  // namespace ovra::platform
