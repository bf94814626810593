#include "platform/NamedLock.h"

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

void NamedLock::takeWithoutTrying() {
    if (m_Depth > 0) {
        ++m_Depth;
        return;
    }
    waitAndTake();
    m_Depth = 1;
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
