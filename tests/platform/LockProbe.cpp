#include "tests/platform/LockProbe.h"

#include <thread>

#include "platform/LockWaiter.h"
#include "platform/NamedLock.h"

namespace ovra::test {

namespace {

// Ends with 0 when the lock arguments[0] is free, 1 when another process
// holds it, 2 when it cannot be opened.
OVRA_CHILD_BODY(probeLock) {
    auto lock = platform::NamedLock::createOrOpen(arguments.at(0));
    if (!lock) {
        return 2;
    }
    return lock->tryTake() ? 0 : 1;
}

}  // namespace

std::optional<bool> lockIsFree(const std::string& name) {
    const auto end = runChild("probeLock", {name});
    if (end == 0) {
        return true;
    }
    if (end == 1) {
        return false;
    }
    return std::nullopt;
}

bool awaitLockWaiter(const std::string& name, std::int32_t waiter, std::chrono::milliseconds limit,
                     std::uint32_t thread) {
    // Seen waiting in two looks a millisecond apart: a taker first tries the
    // lock for some microseconds (NamedLock::kTryBeforeWaiting), and one look
    // may fall on a try.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int seen = 0;
    do {
        const auto waits = platform::waitsForLock(name, waiter, thread);
        if (!waits) {
            return false;
        }
        seen = *waits ? seen + 1 : 0;
        if (seen == 2) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace ovra::test
