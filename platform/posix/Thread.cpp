/*
 * Runs procedures on detached threads and wraps the thread id, yield and sleep calls. A running
 * thread and its Thread object share one State, which lives until both have let go of it.
 */
#include "platform/Thread.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace ovra::platform {

struct Thread::State {
    // True before the thread first runs, so a thread not yet scheduled does not look finished.
    std::atomic<bool> running{true};
};

Result<Thread> Thread::start(Procedure procedure, void* argument) {
    auto state = std::make_shared<State>();
    try {
        std::thread([procedure, argument, state] {
            procedure(argument);
            // Release pairs with the acquire in isRunning: whoever reads false also sees what the
            // procedure wrote.
            state->running.store(false, std::memory_order_release);
        }).detach();
    } catch (const std::system_error& failure) {
        return failure.code();
    }
    return Thread(std::move(state));
}

bool Thread::isRunning() const { return m_State->running.load(std::memory_order_acquire); }

// A process ends with all its threads at once here, whatever they are doing.
void Thread::awaitGone() const {}

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(::gettid()); }

void yieldProcessor() { ::sched_yield(); }

void sleepMilliseconds(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void sleepMicroseconds(unsigned microseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

}  // namespace ovra::platform
