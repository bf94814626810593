#include "platform/Thread.h"

#include <process.h>

#include <algorithm>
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

void sleepMicroseconds(unsigned microseconds) {
    // Sleep counts whole milliseconds, and the wait ends on a clock tick
    // anyway: a short sleep is at least one millisecond.
    ::Sleep(std::max(1u, (microseconds + 999) / 1000));
}

}  // namespace ovra::platform
