#include "platform/Interruption.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <iterator>

namespace ovra::platform {

namespace {

// Set by the handler and read by every thread: a lock-free atomic is both
// safe in a signal handler and free of races between threads.
std::atomic<int> g_Interruption{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onInterruption(int signal) {
    int none = 0;
    g_Interruption.compare_exchange_strong(none, signal);
}

constexpr int kInterruptions[] = {SIGHUP, SIGINT, SIGTERM};

}  // namespace

void catchInterruptions() {
    struct sigaction action {};
    action.sa_handler = onInterruption;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking read of a pipe or a FIFO returns with EINTR,
    // so the program can notice the interruption instead of waiting for data.
    action.sa_flags = 0;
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

bool interruptProcess(std::int32_t pid, int number) { return pid > 0 && ::kill(pid, number) == 0; }

}  // namespace ovra::platform
