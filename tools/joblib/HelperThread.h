#pragma once
// A thread of the driver's own that runs a piece of code and is joined
// before what it uses goes away: the platform's joinable thread, given a
// callable instead of a plain function.

#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/Thread.h"

namespace ovra::job {

class HelperThread {
public:
    // Starts `body` at once; throws std::system_error when the system
    // gives no thread.
    explicit HelperThread(std::function<void()> body)
        : m_Body(std::make_unique<std::function<void()>>(std::move(body))) {
        auto thread = platform::JoinableThread::start(&HelperThread::run, m_Body.get());
        if (!thread) {
            throw std::system_error(thread.error(), "cannot start a thread");
        }
        m_Thread.emplace(std::move(*thread));
    }
    HelperThread(HelperThread&&) noexcept = default;
    HelperThread& operator=(HelperThread&&) = delete;
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;
    // Joins a thread not joined yet.
    ~HelperThread() { join(); }

    // Waits until the body has returned; later calls do nothing.
    void join() {
        if (m_Thread) {
            m_Thread->join();
        }
    }

private:
    static void run(void* body) { (*static_cast<std::function<void()>*>(body))(); }
    // On the heap, where the thread finds it however this object moves.
    std::unique_ptr<std::function<void()>> m_Body;
    std::optional<platform::JoinableThread> m_Thread;
};

}  // namespace ovra::job
