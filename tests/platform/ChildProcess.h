#pragma once
// Second processes for tests: a forked child that runs a function, a pipe for
// handshakes between the two, and bounded waits for both. A child reports its
// result through its exit code; it never touches the test framework.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace ovra::test {

// Long enough for any step of a test on a loaded machine; a wait that runs
// into it is a failure, never a hang.
inline constexpr std::chrono::milliseconds kWaitLimit{10000};

// A pipe whose ends survive fork(), so parent and child can hand bytes over.
class Pipe {
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Both return false when the byte cannot be moved (the other side is gone,
    // or nothing arrived within the limit).
    bool send(char byte = 'x');
    bool receive(char* byte = nullptr, std::chrono::milliseconds limit = kWaitLimit);

private:
    int m_Read = -1;
    int m_Write = -1;
};

// How a child ended: its exit code, or the signal that killed it.
struct ChildEnd {
    bool exited = false;
    int code = 0;    // exit code when exited
    int signal = 0;  // killing signal otherwise
    friend bool operator==(const ChildEnd&, const ChildEnd&) = default;
};
inline ChildEnd exitedWith(int code) { return {true, code, 0}; }
inline ChildEnd killedBy(int signal) { return {false, 0, signal}; }
std::string describe(const std::optional<ChildEnd>& end);

// A forked process running `body`; it ends with body's result (255 when body
// throws). The destructor kills and reaps a child that is still there.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int()>& body);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_Pid; }
    // Waits at most `limit` for the end and reaps the child; nothing at the limit.
    std::optional<ChildEnd> wait(std::chrono::milliseconds limit = kWaitLimit);
    // Sends SIGKILL and waits until the process is dead, without reaping it:
    // its pid stays taken until wait().
    bool killAndAwaitDeath(std::chrono::milliseconds limit = kWaitLimit);

private:
    pid_t m_Pid = -1;
    int m_PidFd = -1;
    bool m_Reaped = false;
};

// Runs body in a child and waits for it: how it ended, nothing at the limit
// (the child is then killed).
std::optional<ChildEnd> runInChild(const std::function<int()>& body,
                                   std::chrono::milliseconds limit = kWaitLimit);

// Waits until process `waiter` is blocked in flock on the file `path`, as
// /proc/locks shows it. False at the limit.
bool awaitFlockWaiter(const std::string& path, pid_t waiter, std::chrono::milliseconds limit = kWaitLimit);

// From a process of its own: whether the flock on `path` is free, that is,
// whether an exclusive non-blocking flock succeeds there. Nothing when the
// probe itself fails.
std::optional<bool> flockIsFree(const std::string& path);

}  // namespace ovra::test
