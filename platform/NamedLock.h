#pragma once
// A lock shared by name between processes: the job's lock, which orders
// every access of the worker and the parent to the job area.
//
// A lock abandoned by a holder that died is taken like a free one. The lock
// is re-entrant for the process that holds it: a take by the holder only
// counts one more, and only one thread of a process may take it.

#include <chrono>
#include <string_view>

#include "platform/NativeHandle.h"
#include "platform/ObjectName.h"
#include "platform/Result.h"

namespace ovra::platform {

class NamedLock {
public:
    // Creates the lock or opens the existing one, not taken, in `folder`.
    static Result<NamedLock> createOrOpen(std::string_view name,
                                          const ObjectFolder& folder = ObjectFolder::current());

    NamedLock(NamedLock&& other) noexcept;
    NamedLock& operator=(NamedLock&& other) noexcept;
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    // Gives back what is still taken, then closes the lock.
    ~NamedLock();

    // A take by the holder only counts one more. Otherwise the lock is first
    // tried without waiting, again and again for a short, bounded time
    // (kTryBeforeWaiting): a holder usually lets go within microseconds, and
    // a take that has to wait is woken on another processor, which costs
    // more than that. Then it waits without a time-out.
    void take();
    // A take that gives up at `deadline`: true when the lock is now held (a
    // take by the holder only counts one more), false when another process
    // kept it until then. For a side that must not wait on the other one
    // for ever, such as a parent whose worker may keep the lock. The lock is
    // tried as take() tries it, then again after pauses that grow to a
    // millisecond.
    bool takeBefore(std::chrono::steady_clock::time_point deadline);
    // One attempt that does not wait: true when the lock is now held (a take
    // by the holder only counts one more), false when another holds it.
    bool tryTake();
    // Gives back one take; the last one frees the lock. Without a matching
    // take it does nothing.
    void giveBack();
    // Takes not yet given back.
    int depth() const { return m_Depth; }

    NativeHandle nativeHandle() const { return m_Handle.get(); }

    // How long take() keeps trying before it waits.
    static constexpr std::chrono::microseconds kTryBeforeWaiting{50};

private:
    explicit NamedLock(UniqueHandle handle) : m_Handle(std::move(handle)) {}
    // The system's own ways of taking a lock that this process does not hold
    // yet (one attempt that does not wait, and a wait without a time-out),
    // and of letting it go.
    bool takeWithoutWaiting();
    void waitAndTake();
    // Waits at most `pause` for the lock; true when it is taken. Where the
    // system cannot wait for a lock with a time-out, one attempt after the
    // pause.
    bool waitAndTakeWithin(std::chrono::microseconds pause);
    void release();
    UniqueHandle m_Handle;
    int m_Depth = 0;
};

// Holds a lock for one scope: taken when made, given back when the scope is
// left, however it is left. The one way the project holds a lock.
class ScopedLock {
public:
    explicit ScopedLock(NamedLock& lock) : m_Lock(lock) { m_Lock.take(); }
    ~ScopedLock() { m_Lock.giveBack(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    NamedLock& m_Lock;
};

}  // namespace ovra::platform
