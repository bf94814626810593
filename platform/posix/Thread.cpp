#include "platform/Thread.h"

#include <sched.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace ovra::platform {

Result<Thread> Thread::start(Procedure procedure, void* argument) {
    auto running = std::make_shared<std::atomic<bool>>(true);
    try {
        std::thread([procedure, argument, running] {
            procedure(argument);
            running->store(false, std::memory_order_release);
        }).detach();
    } catch (const std::system_error& failure) {
        return failure.code();
    }
    return Thread(std::move(running));
}

void yieldProcessor() { ::sched_yield(); }

void sleepMilliseconds(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

ShortSleeper::ShortSleeper() = default;

void ShortSleeper::sleep(std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); }

bool ShortSleeper::tickBound() const { return false; }

}  // namespace ovra::platform
