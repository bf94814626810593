#include "platform/NamedLock.h"

#include <algorithm>
#include <utility>

// How a take goes, and how takes are counted, is the same on every system;
// only the primitive ways of taking and letting go are the system's own.

namespace ovra::platform {

NamedLock::NamedLock(NamedLock&& other) noexcept
    : m_Handle(std::move(other.m_Handle)), m_Depth(std::exchange(other.m_Depth, 0)) {}

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
    if (this != &other) {
        while (m_Depth > 0) {
            giveBack();
        }
        m_Handle = std::move(other.m_Handle);
        m_Depth = std::exchange(other.m_Depth, 0);
    }
    return *this;
}

NamedLock::~NamedLock() {
    while (m_Depth > 0) {
        giveBack();
    }
}

bool NamedLock::tryTake() {
    if (m_Depth > 0) {
        ++m_Depth;
        return true;
    }
    if (!takeWithoutWaiting()) {
        return false;
    }
    m_Depth = 1;
    return true;
}

void NamedLock::take() {
    if (tryTake()) {
        return;
    }
    // Each attempt is a system call of well under a microsecond, so the
    // clock is read between attempts rather than the attempts counted.
    const auto until = std::chrono::steady_clock::now() + kTryBeforeWaiting;
    while (std::chrono::steady_clock::now() < until) {
        if (takeWithoutWaiting()) {
            m_Depth = 1;
            return;
        }
    }
    waitAndTake();
    m_Depth = 1;
}

bool NamedLock::takeBefore(std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    if (tryTake()) {
        return true;
    }
    // As take() tries, for a holder that lets go within microseconds.
    const auto tryUntil = std::min(deadline, Clock::now() + kTryBeforeWaiting);
    while (Clock::now() < tryUntil) {
        if (takeWithoutWaiting()) {
            m_Depth = 1;
            return true;
        }
    }
    // Then the pauses grow, so that a lock held for long costs the waiter
    // little, and one let go soon is had soon.
    std::chrono::microseconds pause{20};
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        if (waitAndTakeWithin(std::min(pause, std::max(left, std::chrono::microseconds(1))))) {
            m_Depth = 1;
            return true;
        }
        pause = std::min(pause * 2, std::chrono::microseconds(1000));
    }
    return false;
}

void NamedLock::giveBack() {
    if (m_Depth == 0) {
        return;
    }
    if (--m_Depth == 0) {
        release();
    }
}

}  // namespace ovra::platform
