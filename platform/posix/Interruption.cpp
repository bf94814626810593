#include "platform/Interruption.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>

// The handler marks the process and writes a byte into a pipe of its own
// that nobody ever reads: from then on the pipe's read end stays readable,
// so every poll that watches it beside what it waits for returns at once,
// whether it began before the signal or after. There is no moment between
// a look at the mark and the wait in which a signal could be lost.

namespace ovra::platform {

namespace {

// Set by the handler and read by every thread: a lock-free atomic is both
// safe in a signal handler and free of races between threads.
std::atomic<int> g_Interruption{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The pipe's ends, made before the handler is installed and kept for the
// life of the process; -1 until then (poll ignores a negative descriptor).
std::atomic<int> g_WakeRead{-1};
std::atomic<int> g_WakeWrite{-1};

extern "C" void onInterruption(int signal) {
    const int saved = errno;
    int none = 0;
    g_Interruption.compare_exchange_strong(none, signal);
    // Non-blocking: a pipe already full is readable already.
    [[maybe_unused]] const ssize_t written = ::write(g_WakeWrite.load(), "!", 1);
    errno = saved;
}

constexpr int kInterruptions[] = {SIGHUP, SIGINT, SIGTERM};

using Clock = std::chrono::steady_clock;

// poll's time-out for what is left of a wait, in whole milliseconds
// rounded up, at most a day at a time; -1 without a time-out.
int pollTimeout(std::chrono::milliseconds timeout, Clock::time_point deadline) {
    if (timeout == std::chrono::milliseconds::max()) {
        return -1;
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<std::int64_t>(ms, 24 * 3600 * 1000));
}

}  // namespace

void catchInterruptions() {
    int ends[2] = {-1, -1};
    if (g_WakeRead.load() < 0 && ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_WakeRead.store(ends[0]);
        g_WakeWrite.store(ends[1]);
    }
    struct sigaction action {};
    action.sa_handler = onInterruption;
    sigemptyset(&action.sa_mask);
    // Reads and writes that a signal meets go on; the waits of the program
    // are polls, which a signal ends whatever the flags say, and which see
    // the pipe.
    action.sa_flags = SA_RESTART;
    for (const int s : kInterruptions) {
        ::sigaction(s, &action, nullptr);
    }
}

std::vector<int> interruptionNumbers() { return {std::begin(kInterruptions), std::end(kInterruptions)}; }

int interruption() { return g_Interruption.load(); }

std::string interruptionName(int number) {
    switch (number) {
        case SIGHUP: return "SIGHUP";
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        default: return "interruption " + std::to_string(number);
    }
}

void keepInterruptionsFromThisThread() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kInterruptions) {
        sigaddset(&set, s);
    }
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

WaitEnd waitUnlessInterrupted(NativeHandle handle, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline =
        timeout == std::chrono::milliseconds::max() ? Clock::time_point::max() : Clock::now() + timeout;
    pollfd fds[2] = {{handle, POLLIN, 0}, {g_WakeRead.load(), POLLIN, 0}};
    for (;;) {
        // The mark is looked at once the poll has begun to watch the pipe:
        // a signal between the two is seen by both.
        const int ready = ::poll(fds, 2, pollTimeout(timeout, deadline));
        if (ready < 0 && errno != EINTR) {
            return WaitEnd::eReady;  // the caller's own call on the handle tells what is wrong
        }
        if (ready > 0 && fds[0].revents != 0) {
            return WaitEnd::eReady;
        }
        if (interruption() != 0) {
            return WaitEnd::eInterrupted;
        }
        if (ready == 0 && pollTimeout(timeout, deadline) == 0) {
            return WaitEnd::eTimedOut;
        }
    }
}

bool interruptProcess(std::int32_t pid, int number) { return pid > 0 && ::kill(pid, number) == 0; }

}  // namespace ovra::platform
