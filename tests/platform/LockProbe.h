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

// Waits until process `waiter` waits for the lock `name`. On Linux the
// kernel tells (/proc/locks); where it cannot tell, this gives the waiter a
// moment to get there and says true. False at the limit.
bool awaitLockWaiter(const std::string& name, std::int32_t waiter, std::chrono::milliseconds limit = kWaitLimit);

}  // namespace ovra::test
