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

struct JoinableThread::State {
    std::thread thread;
};

JoinableThread::JoinableThread(std::unique_ptr<State> state) : m_State(std::move(state)) {}
JoinableThread::JoinableThread(JoinableThread&&) noexcept = default;

JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept {
    if (this != &other) {
        join();
        m_State = std::move(other.m_State);
    }
    return *this;
}

JoinableThread::~JoinableThread() { join(); }

Result<JoinableThread> JoinableThread::start(Procedure procedure, void* argument) {
    auto state = std::make_unique<State>();
    try {
        state->thread = std::thread(procedure, argument);
    } catch (const std::system_error& failure) {
        return failure.code();
    }
    return JoinableThread(std::move(state));
}

void JoinableThread::join() {
    if (m_State && m_State->thread.joinable()) {
        m_State->thread.join();
    }
}

void yieldProcessor() { ::sched_yield(); }

void sleepMilliseconds(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void sleepMicroseconds(unsigned microseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

}  // namespace ovra::platform
