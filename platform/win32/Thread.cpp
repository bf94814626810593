#include "platform/Thread.h"

#include <process.h>

#include <algorithm>
#include <new>

#include "platform/win32/Windows.h"

// _beginthreadex rather than _beginthread: the runtime closes the handle of
// a _beginthread thread as it ends, and the same handle value may then be
// given to another object. The "still running" flag is the layer's own, as
// on Linux, so no handle needs to be kept at all.

namespace ovra::platform {

namespace {

struct Start {
    Thread::Procedure procedure;
    void* argument;
    std::shared_ptr<std::atomic<bool>> running;
};

unsigned __stdcall runThread(void* start) {
    std::unique_ptr<Start> own(static_cast<Start*>(start));
    own->procedure(own->argument);
    own->running->store(false, std::memory_order_release);
    return 0;
}

}  // namespace

Result<Thread> Thread::start(Procedure procedure, void* argument) {
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto* start = new (std::nothrow) Start{procedure, argument, running};
    if (start == nullptr) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    const std::uintptr_t handle = ::_beginthreadex(nullptr, 0, runThread, start, 0, nullptr);
    if (handle == 0) {
        delete start;
        return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
    return Thread(std::move(running));
}

void yieldProcessor() { ::Sleep(0); }

void sleepMilliseconds(unsigned milliseconds) { ::Sleep(milliseconds); }

void sleepMicroseconds(unsigned microseconds) {
    // Sleep counts whole milliseconds, and the wait ends on a clock tick
    // anyway: a short sleep is at least one millisecond.
    ::Sleep(std::max(1u, (microseconds + 999) / 1000));
}

}  // namespace ovra::platform
