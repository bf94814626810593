#pragma once
// A lock shared by name between processes (a Win32 named mutex on Windows).
//
// On Linux the lock is an flock on a file of the object directory. The kernel
// drops the flock of a process that dies, so a lock abandoned by its holder is
// taken like a free one. The lock is re-entrant for the process that holds it:
// only one thread of a process may take it.

#include <memory>
#include <string_view>

#include "platform/UniqueFd.h"

namespace ovra::platform {

class NamedLock {
public:
    // Creates the lock file or opens the existing one. Null on failure.
    static std::unique_ptr<NamedLock> createOrOpen(std::string_view name);

    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Waits without a time-out. A take by the holder only counts one more.
    void take();
    // Gives back one take; the last one unlocks. Without a matching take it does nothing.
    void giveBack();
    // Number of takes not yet given back.
    int depth() const { return m_Depth; }

private:
    explicit NamedLock(UniqueFd fd) : m_Fd(std::move(fd)) {}
    UniqueFd m_Fd;
    int m_Depth = 0;
};

}  // namespace ovra::platform
