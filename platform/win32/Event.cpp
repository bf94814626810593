#include "platform/Event.h"

#include <algorithm>
#include <utility>

#include "platform/win32/Windows.h"

// Manual-reset event objects. A named one lives in the session's namespace
// and goes with its last handle.

namespace ovra::platform {

namespace {

// The mutex that says which process holds the event `name`.
std::string holderName(std::string_view name) { return "held:" + std::string(name); }

DWORD milliseconds(std::chrono::milliseconds timeout) {
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
}

}  // namespace

Result<NamedEvent> NamedEvent::createOrOpen(std::string_view name) {
    if (!win32::isObjectName(name)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, win32::activeCodePage(name).c_str()));
    if (!event) {
        // An object of another kind holds the name.
        if (::GetLastError() == ERROR_INVALID_HANDLE) {
            return std::make_error_code(std::errc::file_exists);
        }
        return win32::lastError();
    }
    const bool created = ::GetLastError() != ERROR_ALREADY_EXISTS;
    return NamedEvent(std::move(event), std::string(name), created);
}

bool NamedEvent::signalByName(std::string_view name, const ObjectFolder&) {
    if (!win32::isObjectName(name)) {
        return false;
    }
    UniqueHandle event(::OpenEventA(EVENT_MODIFY_STATE, FALSE, win32::activeCodePage(name).c_str()));
    return event && ::SetEvent(event.get()) != 0;
}

NamedEvent::NamedEvent(NamedEvent&& other) noexcept
    : m_Handle(std::move(other.m_Handle)),
      m_Name(std::move(other.m_Name)),
      m_Created(std::exchange(other.m_Created, false)) {}

NamedEvent::~NamedEvent() = default;

// The name goes with the last handle; there is no way to take it away sooner.
void NamedEvent::removeName() { m_Created = false; }

bool NamedEvent::holdExclusively() {
    // A mutex beside the event, owned by this process's main thread for the
    // rest of its life; the system hands an owner's mutex on as abandoned
    // when the owner dies. The handle is left open on purpose.
    HANDLE holder = ::CreateMutexA(nullptr, TRUE, win32::activeCodePage(holderName(m_Name)).c_str());
    if (holder == nullptr) {
        return false;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
        return true;
    }
    const DWORD got = ::WaitForSingleObject(holder, 0);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
        return true;
    }
    ::CloseHandle(holder);
    return false;
}

void NamedEvent::set() { ::SetEvent(m_Handle.get()); }

void NamedEvent::reset() { ::ResetEvent(m_Handle.get()); }

bool NamedEvent::isSignalled() const { return ::WaitForSingleObject(m_Handle.get(), 0) == WAIT_OBJECT_0; }

bool NamedEvent::waitSignalled(std::chrono::milliseconds timeout) const {
    return ::WaitForSingleObject(m_Handle.get(), milliseconds(timeout)) == WAIT_OBJECT_0;
}

Result<UnnamedEvent> UnnamedEvent::create() {
    UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        return win32::lastError();
    }
    return UnnamedEvent(std::move(event));
}

void UnnamedEvent::set() { ::SetEvent(m_Handle.get()); }

void UnnamedEvent::reset() { ::ResetEvent(m_Handle.get()); }

bool UnnamedEvent::isSignalled() const { return ::WaitForSingleObject(m_Handle.get(), 0) == WAIT_OBJECT_0; }

}  // namespace ovra::platform
