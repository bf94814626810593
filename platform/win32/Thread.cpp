#include "platform/Thread.h"

#include <process.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>

#include "platform/NativeHandle.h"
#include "platform/win32/Windows.h"

// _beginthreadex rather than _beginthread: the runtime closes the handle of
// a _beginthread thread as it ends, and the same handle value may then be
// given to another object. The handle is the thread's owner's until it
// closes it, and tells when the system has taken the thread down; the
// "still running" flag is the layer's own, as on Linux, and costs no system
// call to read.

namespace ovra::platform {

struct Thread::State {
    std::atomic<bool> running{true};
    UniqueHandle thread;
};

namespace {

struct Start {
    Thread::Procedure procedure;
    void* argument;
    std::shared_ptr<std::atomic<bool>> running;  // the thread's state's flag, and a share of the state
};

unsigned __stdcall runThread(void* start) {
    std::unique_ptr<Start> own(static_cast<Start*>(start));
    own->procedure(own->argument);
    own->running->store(false, std::memory_order_release);
    return 0;
}

}  // namespace

Result<Thread> Thread::start(Procedure procedure, void* argument) {
    auto state = std::make_shared<State>();
    auto* start = new (std::nothrow) Start{procedure, argument, std::shared_ptr<std::atomic<bool>>(state, &state->running)};
    if (start == nullptr) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    const std::uintptr_t handle = ::_beginthreadex(nullptr, 0, runThread, start, 0, nullptr);
    if (handle == 0) {
        delete start;
        return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    state->thread.reset(reinterpret_cast<HANDLE>(handle));
    return Thread(std::move(state));
}

bool Thread::isRunning() const { return m_State->running.load(std::memory_order_acquire); }

void Thread::awaitGone() const {
    if (!isRunning()) {
        ::WaitForSingleObject(m_State->thread.get(), INFINITE);
    }
}

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(::GetCurrentThreadId()); }

void yieldProcessor() { ::Sleep(0); }

void sleepMilliseconds(unsigned milliseconds) { ::Sleep(milliseconds); }

namespace {

// Windows 10 1803 and later know this flag; MinGW's headers do not name it
// yet. An older system refuses it, and the timer is not made.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
#endif

NativeHandle makeHighResolutionTimer() {
    return ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_MODIFY_STATE | SYNCHRONIZE);
}

}  // namespace

ShortSleeper::ShortSleeper() : ShortSleeper(makeHighResolutionTimer) {}

ShortSleeper::ShortSleeper(TimerMaker makeTimer) : m_Timer(makeTimer()) {}

void ShortSleeper::sleep(std::chrono::microseconds duration) {
    // Either wait may end a little early (a tick of the system's timer can
    // come just after the call), so the sleep lasts until the clock says so.
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + duration;
    do {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(until - Clock::now());
        if (m_Timer) {
            // A relative due time, in units of 100 ns, is negative.
            LARGE_INTEGER due;
            due.QuadPart = -10 * std::max<std::int64_t>(left.count(), 1);
            if (::SetWaitableTimer(m_Timer.get(), &due, 0, nullptr, nullptr, FALSE) &&
                ::WaitForSingleObject(m_Timer.get(), INFINITE) == WAIT_OBJECT_0) {
                continue;
            }
        }
        // Sleep counts whole milliseconds: a short sleep is at least one.
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        ::Sleep(static_cast<DWORD>(std::clamp<std::int64_t>(milliseconds, 1, 1000 * 1000)));
    } while (Clock::now() < until);
}

bool ShortSleeper::tickBound() const { return !m_Timer; }

}  // namespace ovra::platform
