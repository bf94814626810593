/*
 * Covers what a program needs at process level: its id, processor count, arguments, standard
 * descriptors, signals and the end of another process. A ProcessHandle owns a pidfd; hasEnded
 * polls it without waiting, and waitForAny blocks on it together with an event's descriptor.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Event.h"

namespace ovra::platform {

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

unsigned usableProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only the processors the caller may run on. The online count stands
    // in when the mask cannot be read, and 1 when that fails too.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

std::vector<std::string> commandLineItems(int argc, char** argv) {
    std::vector<std::string> items;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        items.emplace_back(argv[i]);
    }
    return items;
}

std::vector<std::string> programArguments(int argc, char** argv) { return commandLineItems(argc, argv); }

// With descriptors 0 to 2 taken, a file opened later cannot get the number of a standard stream
// and receive its output. With both signals ignored, a write to a closed pipe or past the file
// size limit fails with an error instead of ending the process.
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

void exitNow(int code) { ::_exit(code); }

void parkForever() {
    for (;;) {
        ::pause();
    }
}

// A process handle is a pidfd: readable once the process has ended.
ProcessHandle ProcessHandle::open(std::int32_t pid) {
    if (pid <= 0) {
        return ProcessHandle();
    }
    // pidfd_open gives close-on-exec descriptors by itself.
    long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U);
    if (fd < 0) {
        return ProcessHandle();
    }
    return ProcessHandle(UniqueHandle(static_cast<int>(fd)));
}

bool ProcessHandle::hasEnded() const {
    if (isNull()) {
        // A null handle reports false, so false does not prove that a process is running.
        return false;
    }
    pollfd p{m_Handle.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

WaitOutcome waitForAny(const ProcessHandle& process, const NamedEvent& event) {
    if (process.isNull() || event.nativeHandle() < 0) {
        return WaitOutcome::eFailed;
    }
    pollfd fds[2] = {{process.nativeHandle(), POLLIN, 0}, {event.nativeHandle(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WaitOutcome::eFailed;
        }
        // The process is looked at first, so when both descriptors are ready in one poll, its end
        // is what the caller learns.
        if (fds[0].revents != 0) {
            return WaitOutcome::eProcessEnded;  // this wins over the event
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return WaitOutcome::eEventSignalled;
        }
        if (fds[1].revents != 0) {
            return WaitOutcome::eFailed;  // the event's descriptor broke
        }
    }
}

}  // namespace ovra::platform
