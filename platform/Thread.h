#pragma once
// A thread whose owner can ask whether it still runs, and the calling
// thread's own pauses.

#include <atomic>
#include <memory>

#include "platform/Result.h"

namespace ovra::platform {

class Thread {
public:
    using Procedure = void (*)(void* argument);

    // Starts procedure(argument) on a new thread, which runs on by itself:
    // nobody joins it, and it may outlive this object.
    static Result<Thread> start(Procedure procedure, void* argument);

    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&&) noexcept = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // True until the procedure has returned: the thread clears the flag as its
    // very last step.
    bool isRunning() const { return m_Running->load(std::memory_order_acquire); }

private:
    explicit Thread(std::shared_ptr<std::atomic<bool>> running) : m_Running(std::move(running)) {}
    std::shared_ptr<std::atomic<bool>> m_Running;
};

// Gives up the rest of the time slice.
void yieldProcessor();
void sleepMilliseconds(unsigned milliseconds);

}  // namespace ovra::platform
