#pragma once
// Whether a process is blocked taking a named lock, as far as the system
// shows it: for a test that must know the other side waits on the lock
// before it lets the lock go, or dies holding it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ovra::platform {

// One look, without waiting. On Linux the kernel lists every blocked flock
// request with its process and the lock file (/proc/locks): true when `pid`
// has one on the lock `lockName`. Windows keeps no list of a mutex's
// waiters; there the look is whether the first thread of `pid` (a process
// of this program's width, not this one) is blocked in a wait for kernel
// objects, which is what the thread shows while it waits for the lock. The
// caller knows that the lock is held, and that the thread has no other
// such wait before it. `thread` (a currentThreadId() of that process, not
// the caller's own) names the thread to look at instead of the first one:
// the only way on Windows to see a thread of this very process wait. Linux
// lists the process whichever thread waits, so there it changes nothing.
// Nothing when the look cannot be made.
std::optional<bool> waitsForLock(std::string_view lockName, std::int32_t pid, std::uint32_t thread = 0);

}  // namespace ovra::platform
