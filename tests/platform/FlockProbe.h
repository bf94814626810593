#pragma once
// What the kernel knows of the flocks behind named locks, looked at from
// outside the process that holds them.

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/ChildBody.h"

namespace ovra::test {

// Waits until process `waiter` is blocked in flock on the file `path`, as
// /proc/locks shows it. False at the limit.
bool awaitFlockWaiter(const std::string& path, std::int32_t waiter, std::chrono::milliseconds limit = kWaitLimit);

// From a process of its own: whether the flock on `path` is free, that is,
// whether an exclusive non-blocking flock succeeds there. Nothing when the
// probe itself fails.
std::optional<bool> flockIsFree(const std::string& path);

}  // namespace ovra::test
