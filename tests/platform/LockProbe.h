#pragma once
// What another process finds of a named lock: whether it is free, and
// whether a given process is waiting for it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/ChildBody.h"

namespace ovra::test {

// From a process of its own: whether the lock `name` could be taken now
// without waiting. Nothing when the probe itself fails.
std::optional<bool> lockIsFree(const std::string& name);

// Waits until process `waiter` is blocked taking the lock `name`, as the
// system shows it (platform::waitsForLock): another process, or a thread
// `thread` (its platform::currentThreadId()) of this one. False at the
// limit, or when the system cannot be asked.
bool awaitLockWaiter(const std::string& name, std::int32_t waiter, std::chrono::milliseconds limit = kWaitLimit,
                     std::uint32_t thread = 0);

}  // namespace ovra::test
