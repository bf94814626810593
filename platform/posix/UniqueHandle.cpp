/*
 * A native handle here is a file descriptor: negative means none, and reset closes the old one
 * first.
 */
#include "platform/NativeHandle.h"

#include <unistd.h>

namespace ovra::platform {

NativeHandle UniqueHandle::invalid() { return -1; }

bool UniqueHandle::valid() const { return m_Handle >= 0; }

void UniqueHandle::reset(NativeHandle handle) {
    if (valid()) {
        ::close(m_Handle);
    }
    m_Handle = handle;
}

}  // namespace ovra::platform
