/*
 * Wraps a std::thread so that it is joined before its state is destroyed or replaced, and a failed
 * start comes back as an error code.
 */
#include "platform/Thread.h"

#include <system_error>
#include <thread>

// A joinable thread is a standard thread on every system: nothing of it is
// the system's own.

namespace ovra::platform {

struct JoinableThread::State {
    std::thread thread;
};

JoinableThread::JoinableThread(std::unique_ptr<State> state) : m_State(std::move(state)) {}
JoinableThread::JoinableThread(JoinableThread&&) noexcept = default;

JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept {
    if (this != &other) {
        // Destroying a std::thread that is still joinable ends the program, so the old thread is
        // waited for first; the assignment may block.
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
    // The state is null after a move, and joinable() is false after a join.
    if (m_State && m_State->thread.joinable()) {
        m_State->thread.join();
    }
}

}  // namespace ovra::platform
