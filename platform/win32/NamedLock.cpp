#include "platform/NamedLock.h"

#include <utility>

#include <string>

#include "platform/win32/Windows.h"

// The lock is a named mutex of the session. A mutex whose holder ended
// without giving it back is handed to the next taker as abandoned, which
// takes it like a free one.

namespace ovra::platform {

Result<NamedLock> NamedLock::createOrOpen(std::string_view name) {
    if (!win32::isObjectName(name)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    UniqueHandle mutex(::CreateMutexA(nullptr, FALSE, win32::activeCodePage(name).c_str()));
    if (!mutex) {
        return win32::lastError();
    }
    return NamedLock(std::move(mutex));
}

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

void NamedLock::take() {
    if (m_Depth++ > 0) {
        return;
    }
    // WAIT_OBJECT_0 and WAIT_ABANDONED both leave the mutex owned.
    ::WaitForSingleObject(m_Handle.get(), INFINITE);
}

bool NamedLock::tryTake() {
    if (m_Depth > 0) {
        ++m_Depth;
        return true;
    }
    const DWORD got = ::WaitForSingleObject(m_Handle.get(), 0);
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
        return false;
    }
    m_Depth = 1;
    return true;
}

void NamedLock::giveBack() {
    if (m_Depth == 0) {
        return;
    }
    if (--m_Depth == 0) {
        ::ReleaseMutex(m_Handle.get());
    }
}

}  // namespace ovra::platform
