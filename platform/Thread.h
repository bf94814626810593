#pragma once
// A thread whose owner can ask whether it still runs, a thread that its
// owner waits for, and the calling thread's own pauses.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/NativeHandle.h"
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

// Short sleeps, for a loop that waits between its looks at something: each
// lasts at least what is asked and, where the system can, not much more.
// A plain Sleep on Windows lasts whole ticks of the system's timer (15.6 ms
// on a default system), so there the sleeper waits on a high-resolution
// waitable timer of its own where the system has one (Windows 10 1803 and
// later), and sleeps as Sleep does where the system refuses one. On Linux a
// sleep is as fine as the system's timers (some tens of microseconds of
// slack). One thread sleeps on a sleeper at a time.
class ShortSleeper {
public:
    ShortSleeper();
    ShortSleeper(const ShortSleeper&) = delete;
    ShortSleeper& operator=(const ShortSleeper&) = delete;

    void sleep(std::chrono::microseconds duration);
    // The sleeps last whole ticks of the system's timer: on Windows
    // without a high-resolution timer.
    bool tickBound() const;

#if defined(_WIN32)
    // Makes the high-resolution timer; a null handle when the system
    // refuses it.
    using TimerMaker = NativeHandle (*)();
    // With `makeTimer` in place of the system's own way: for a test that
    // has the timer refused.
    explicit ShortSleeper(TimerMaker makeTimer);
#endif

private:
    UniqueHandle m_Timer;  // Windows: the waitable timer, when the system gave one
};

}  // namespace ovra::platform
