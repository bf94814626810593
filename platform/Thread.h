#pragma once
// A thread whose owner can ask whether it still runs, a thread that its
// owner waits for, and the calling thread's own pauses.

#include <atomic>
#include <cstdint>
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
    bool isRunning() const;
    // Once the procedure has returned, waits until the system has taken the
    // thread itself down, for an owner that ends the process next: a 32-bit
    // process under Wine that ends while another of its threads is still
    // being taken down now and then dies there (SIGSEGV, after its exit code
    // was set). Where that cannot happen (Linux) it returns at once.
    void awaitGone() const;

private:
    struct State;
    explicit Thread(std::shared_ptr<State> state) : m_State(std::move(state)) {}
    std::shared_ptr<State> m_State;
};

// A thread that its owner waits for: made for work that uses the owner's
// memory, so the owner joins it before it lets that memory go.
class JoinableThread {
public:
    using Procedure = void (*)(void* argument);

    static Result<JoinableThread> start(Procedure procedure, void* argument);

    JoinableThread(JoinableThread&&) noexcept;
    JoinableThread& operator=(JoinableThread&&) noexcept;
    JoinableThread(const JoinableThread&) = delete;
    JoinableThread& operator=(const JoinableThread&) = delete;
    // Joins a thread not joined yet.
    ~JoinableThread();

    // Waits until the procedure has returned; once only, later calls do
    // nothing.
    void join();

private:
    struct State;
    explicit JoinableThread(std::unique_ptr<State> state);
    std::unique_ptr<State> m_State;
};

// The calling thread's number, as the system names it (for a look at that
// thread from another one).
std::uint32_t currentThreadId();
// Gives up the rest of the time slice.
void yieldProcessor();
void sleepMilliseconds(unsigned milliseconds);
// Sleeps at least `microseconds`; the system may add its timer's slack
// (some tens of microseconds on Linux, up to a clock tick elsewhere).
void sleepMicroseconds(unsigned microseconds);

}  // namespace ovra::platform
