#include "platform/NativeHandle.h"

#include "platform/win32/Windows.h"

namespace ovra::platform {

NativeHandle UniqueHandle::invalid() { return nullptr; }

// Files give INVALID_HANDLE_VALUE where kernel objects give null: neither is a handle.
bool UniqueHandle::valid() const { return m_Handle != nullptr && m_Handle != INVALID_HANDLE_VALUE; }

void UniqueHandle::reset(NativeHandle handle) {
    if (valid()) {
        ::CloseHandle(m_Handle);
    }
    m_Handle = handle;
}

}  // namespace ovra::platform
