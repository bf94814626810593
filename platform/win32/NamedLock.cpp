#include "platform/NamedLock.h"

#include <string>

#include "platform/win32/Windows.h"

// The lock is a named mutex of the session. A mutex whose holder ended
// without giving it back is handed to the next taker as abandoned, which
// takes it like a free one.

namespace ovra::platform {

Result<NamedLock> NamedLock::createOrOpen(std::string_view name, const ObjectFolder&) {
    if (!win32::isObjectName(name)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    UniqueHandle mutex(::CreateMutexA(nullptr, FALSE, win32::activeCodePage(name).c_str()));
    if (!mutex) {
        return win32::lastError();
    }
    return NamedLock(std::move(mutex));
}

bool NamedLock::takeWithoutWaiting() {
    // WAIT_OBJECT_0 and WAIT_ABANDONED both leave the mutex owned.
    const DWORD got = ::WaitForSingleObject(m_Handle.get(), 0);
    return got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
}

void NamedLock::waitAndTake() { ::WaitForSingleObject(m_Handle.get(), INFINITE); }

bool NamedLock::waitAndTakeWithin(std::chrono::microseconds pause) {
    // Whole milliseconds, at least one: the wait ends as soon as the holder
    // lets go, so rounding up costs no latency.
    const auto milliseconds = static_cast<DWORD>((pause.count() + 999) / 1000);
    const DWORD got = ::WaitForSingleObject(m_Handle.get(), milliseconds);
    return got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
}

void NamedLock::release() { ::ReleaseMutex(m_Handle.get()); }

}  // namespace ovra::platform
