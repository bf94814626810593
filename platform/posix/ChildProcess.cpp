/*
 * Starts a program with posix_spawn and then follows it by process id and, where the kernel grants
 * one, by a process descriptor. running() does the central work: it reaps an ended child without
 * blocking and stores its exit status, and wait(), kill() and killAndWait() are built on it. Once
 * m_ExitStatus is set, those methods leave the process id alone, since the system may give it to
 * another process. The free functions at the end look for executables.
 */
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace ovra::platform {

namespace {

using Clock = std::chrono::steady_clock;

// P_PIDFD of <linux/wait.h> (Linux 5.4), which the C library's idtype_t
// does not name yet: waitid() on a process descriptor.
constexpr int kWaitByDescriptor = 3;

// Follows the shell's convention: a child ended by SIGKILL (9) gives 137, the same number as a
// plain exit with code 137.
int decodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// This process's environment with `changes` (NAME=VALUE) in place.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> all;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item(*entry);
        const std::string name = item.substr(0, item.find('='));
        // The '=' must follow the name directly: for PATH=/bin the change PATH=/opt has it at
        // index 4 and replaces the entry, while PATHS=/opt has an 'S' there and does not.
        const bool replaced = std::any_of(changes.begin(), changes.end(), [&](const std::string& change) {
            return change.size() > name.size() && change.compare(0, name.size(), name) == 0 &&
                   change[name.size()] == '=';
        });
        if (!replaced) {
            all.push_back(item);
        }
    }
    all.insert(all.end(), changes.begin(), changes.end());
    return all;
}

// The pointers lead into the strings' own buffers, so `items` must outlive the result and stay
// unchanged. The closing null marks the end of the list for posix_spawn.
std::vector<char*> pointersTo(std::vector<std::string>& items) {
    std::vector<char*> pointers;
    for (auto& item : items) {
        pointers.push_back(item.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const std::string& program, const std::vector<std::string>& arguments,
                                         const Options& options) {
    std::vector<std::string> all;
    all.push_back(program);
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointersTo(all);
    std::vector<std::string> environment = environmentWith(options.environment);
    std::vector<char*> envp = pointersTo(environment);

    // The child carries these out in the order they are added, so the closing comes first and the
    // redirections then fill the numbers again.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (options.closeStandardStreams) {
        for (int fd = 0; fd <= 2; ++fd) {
            ::posix_spawn_file_actions_addclose(&actions, fd);
        }
    }
    if (options.standardInput) {
        ::posix_spawn_file_actions_adddup2(&actions, *options.standardInput, STDIN_FILENO);
    }
    if (options.standardOutput) {
        ::posix_spawn_file_actions_adddup2(&actions, *options.standardOutput, STDOUT_FILENO);
    }
    const struct {
        const std::string& path;
        int fd;
    } outputs[] = {{options.standardOutputFile, STDOUT_FILENO}, {options.standardErrorFile, STDERR_FILENO}};
    for (const auto& output : outputs) {
        // A descriptor given for standard output wins over a file path for it.
        if (!output.path.empty() && !(output.fd == STDOUT_FILENO && options.standardOutput)) {
            ::posix_spawn_file_actions_addopen(&actions, output.fd, output.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                               0600);
        }
    }
    pid_t pid = -1;
    // posix_spawn takes `program` as a path and does not search PATH; it returns the error number
    // instead of setting errno.
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return std::error_code(error, std::system_category());
    }
    // Readable once the child has ended; without it the waits poll.
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0U);
    return ChildProcess(static_cast<std::int32_t>(pid), UniqueHandle(pidfd >= 0 ? static_cast<int>(pidfd) : -1));
}

void ChildProcess::killAndWait() {
    if (m_Id > 0 && running()) {
        kill();
        // Not a blocking waitpid: while this process ignores SIGCHLD it
        // would wait for every child of the process.
        wait(std::chrono::milliseconds::max());
    }
}

// More than a query: the call that finds the child ended also reaps it and keeps the status, so
// later calls answer from m_ExitStatus.
bool ChildProcess::running() {
    if (m_ExitStatus || m_Id <= 0) {
        return false;
    }
    if (m_Handle) {
        // The descriptor turns readable when the child ends, whoever reaps it.
        pollfd p{m_Handle.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) {
            return true;
        }
        // Zeroed because, with WNOHANG, waitid() also returns 0 when the child has not ended; an
        // si_pid of 0 then tells the two apart.
        siginfo_t info{};
        if (::waitid(static_cast<idtype_t>(kWaitByDescriptor), static_cast<id_t>(m_Handle.get()), &info, WEXITED | WNOHANG) ==
            0) {
            if (info.si_pid == 0) {
                return true;
            }
            // waitid() gives si_status already decoded, as exit code or signal number, so only the
            // signal case needs the 128: SIGTERM (15) becomes 143, as in decodeStatus().
            m_ExitStatus = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
            return false;
        }
        if (errno == ECHILD) {
            // Reaped already, by the system (SIGCHLD ignored) or by another
            // waiter of this process: its status is gone.
            m_ExitStatus = kUnknownExitStatus;
            return false;
        }
        // A kernel without waits on a process descriptor: by identifier.
    }
    int status = 0;
    const pid_t got = ::waitpid(m_Id, &status, WNOHANG);
    if (got == m_Id) {
        m_ExitStatus = decodeStatus(status);
        return false;
    }
    if (got < 0 && errno == ECHILD) {
        m_ExitStatus = kUnknownExitStatus;
        return false;
    }
    // waitpid() gave 0, or failed for a reason other than ECHILD: the child counts as still
    // running.
    return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    // max() means no time limit and is handled apart, because adding it to now() would overflow.
    const auto deadline = timeout == std::chrono::milliseconds::max() ? Clock::time_point::max() : Clock::now() + timeout;
    while (running()) {
        // poll() takes an int, so an unlimited wait goes in rounds of at most INT_MAX milliseconds
        // (about 24 days).
        const auto left = deadline == Clock::time_point::max()
                              ? std::chrono::milliseconds(INT_MAX)
                              : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Checked after running(), so a time-out of 0 still yields the status of a child that has
        // ended. The cast cuts fractions: 0.9 ms left counts as 0.
        if (left.count() <= 0) {
            return std::nullopt;
        }
        if (m_Handle) {
            pollfd p{m_Handle.get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return m_ExitStatus;
}

// Sends SIGKILL without waiting; the child is still to be reaped by running() or wait(). The
// running() check keeps the signal from going to an id whose child has been reaped.
void ChildProcess::kill() {
    if (m_Id <= 0 || !running()) {
        return;
    }
    // Through the descriptor, which names this child and no other; by
    // identifier only where the system has none.
    if (!m_Handle || ::syscall(SYS_pidfd_send_signal, m_Handle.get(), SIGKILL, nullptr, 0U) != 0) {
        ::kill(m_Id, SIGKILL);
    }
}

std::optional<std::chrono::microseconds> ChildProcess::processorTime() const {
    if (m_Id <= 0 || m_ExitStatus) {
        return std::nullopt;
    }
    std::ifstream stat("/proc/" + std::to_string(m_Id) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name, in parentheses, may hold blanks; the fields after
    // it start with the state (field 3); user time is field 14, system 15.
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(close + 1));
    std::string skipped;
    for (int field = 3; field < 14; ++field) {
        fields >> skipped;
    }
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (!(fields >> user >> system)) {
        return std::nullopt;
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) {
        return std::nullopt;
    }
    // Multiplied before dividing, to keep parts of a second: at 100 ticks a second, 150 + 55 ticks
    // give 2050000 microseconds.
    return std::chrono::microseconds((user + system) * 1000000ULL / static_cast<unsigned long long>(ticks));
}

std::string currentExecutablePath() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

std::string programFileName(const std::string& name) { return name; }

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    // stat() follows links, so a link to a program counts. The regular-file test is needed because
    // folders can pass X_OK as well.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> findProgramOnPath(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    // The shell's own search takes this list when PATH is not set.
    const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = folders.find(':', begin);
        // PATH=/a::/b gives /a, the current folder and /b in turn; a PATH set but empty has one
        // empty entry, so only the current folder is searched.
        const std::string folder = folders.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // An empty entry stands for the current folder.
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (isExecutableFile(candidate)) {
            return candidate;
        }
        if (end == std::string::npos) {
            return std::nullopt;
        }
        begin = end + 1;
    }
}

}  // namespace ovra::platform
