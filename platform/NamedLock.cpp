#include "platform/NamedLock.h"

// How a take goes is the same on every system; only the two primitive ways
// of taking the lock are the system's own.

namespace ovra::platform {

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

}  // namespace ovra::platform
