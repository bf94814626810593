/*
 * Forks helper processes for tests and watches them with waits that end at a limit. ChildProcess
 * pairs the fork with a pidfd, which poll() reports as readable once the process has ended, so
 * pollReadable serves pipe bytes and process ends alike. A successful wait() reaps the child and
 * sets m_Reaped, and from then on its pid is neither signalled nor waited for. runInChild wraps
 * one such life, flockIsFree turns the exit code of a child into an answer, and awaitFlockWaiter
 * reads /proc/locks instead.
 */
#include "tests/platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ovra::test {

namespace {

// poll() for POLLIN on one descriptor, restarted after signals; true when readable.
bool pollReadable(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The time left is taken anew from the fixed deadline in each round, so a stream of
        // signals cannot stretch the limit. Once the deadline is 5 ms past, left is -5 and is
        // raised to 0, because a negative timeout makes poll() wait forever.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

Pipe::Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    m_Read = fds[0];
    m_Write = fds[1];
}

Pipe::~Pipe() {
    ::close(m_Read);
    ::close(m_Write);
}

bool Pipe::send(char byte) { return ::write(m_Write, &byte, 1) == 1; }

bool Pipe::receive(char* byte, std::chrono::milliseconds limit) {
    char got = 0;
    // The read would block on an empty pipe, so it runs only after poll() has seen something to
    // read.
    if (!pollReadable(m_Read, limit) || ::read(m_Read, &got, 1) != 1) {
        return false;
    }
    if (byte != nullptr) {
        *byte = got;
    }
    return true;
}

std::string describe(const std::optional<ChildEnd>& end) {
    if (!end) {
        return "still running at the limit";
    }
    std::ostringstream text;
    if (end->exited) {
        text << "exit code " << end->code;
    } else {
        text << "signal " << end->signal;
    }
    return text.str();
}

ChildProcess::ChildProcess(const std::function<int()>& body) {
    m_Pid = ::fork();
    if (m_Pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (m_Pid == 0) {
        // This value stands when body throws. The child leaves through _exit, so it neither runs
        // the exit handlers nor flushes the stdio buffers it inherited from the parent.
        int code = 255;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    m_PidFd = static_cast<int>(::syscall(SYS_pidfd_open, m_Pid, 0U));
    // A constructor that throws gets no destructor call, so the child is killed and reaped here
    // first.
    if (m_PidFd < 0) {
        ::kill(m_Pid, SIGKILL);
        ::waitpid(m_Pid, nullptr, 0);
        throw std::runtime_error("pidfd_open failed");
    }
}

ChildProcess::~ChildProcess() {
    // After reaping, the system may give the pid to another process, which a late SIGKILL would
    // hit.
    if (!m_Reaped) {
        ::kill(m_Pid, SIGKILL);
        while (::waitpid(m_Pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(m_PidFd);
}

std::optional<ChildEnd> ChildProcess::wait(std::chrono::milliseconds limit) {
    // Polling first keeps the limit: waitpid below has no timeout, but returns at once for a child
    // that has ended. A call after a successful wait gives nothing, since the status is handed out
    // once.
    if (m_Reaped || !pollReadable(m_PidFd, limit)) {
        return std::nullopt;
    }
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(m_Pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got != m_Pid) {
        return std::nullopt;
    }
    m_Reaped = true;
    if (WIFEXITED(status)) {
        return exitedWith(WEXITSTATUS(status));
    }
    return killedBy(WTERMSIG(status));
}

// m_Reaped stays false here, so a later wait() still collects the end, as killedBy(SIGKILL) if the
// signal was what ended it.
bool ChildProcess::killAndAwaitDeath(std::chrono::milliseconds limit) {
    return !m_Reaped && ::kill(m_Pid, SIGKILL) == 0 && pollReadable(m_PidFd, limit);
}

std::optional<ChildEnd> runInChild(const std::function<int()>& body, std::chrono::milliseconds limit) {
    ChildProcess child(body);
    return child.wait(limit);
}

bool awaitFlockWaiter(const std::string& path, pid_t waiter, std::chrono::milliseconds limit) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    const std::string pid = std::to_string(waiter);
    // The colon makes the suffix match a whole inode number: ":42" fits "08:01:42" but not
    // "08:01:142".
    const std::string inode = ":" + std::to_string(st.st_ino);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        // A blocked request reads "N: -> FLOCK  ADVISORY  WRITE <pid> <maj>:<min>:<inode> 0 EOF".
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line)) {
            std::istringstream fields(line);
            std::string number, arrow, kind, mode, access, who, where;
            fields >> number >> arrow >> kind >> mode >> access >> who >> where;
            if (arrow == "->" && kind == "FLOCK" && who == pid && where.size() > inode.size() &&
                where.compare(where.size() - inode.size(), inode.size(), inode) == 0) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::optional<bool> flockIsFree(const std::string& path) {
    // The exit code carries the answer: 0 for free, 1 for held, 2 when the file cannot be opened,
    // 3 for another flock error. A lock taken by the probe goes away with the child.
    auto end = runInChild([&] {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return 2;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        return errno == EWOULDBLOCK ? 1 : 3;
    });
    if (end == exitedWith(0)) {
        return true;
    }
    if (end == exitedWith(1)) {
        return false;
    }
    // Codes 2 and 3, a death by signal and a run into the limit all end here.
    return std::nullopt;
}

}  // namespace ovra::test
