#pragma once
// How every object file of the object directory is opened, on both sides:
// never through a symbolic link, and afterwards it must be what the object
// is (a regular file for a lock or a mapping, a FIFO for an event) and belong
// to the effective user. Anything else is a failed open, as a missing object
// is, so a name planted by somebody else never makes a process write into a
// file that is not the job's.

#include <string>

#include "platform/NativeHandle.h"

namespace ovra::platform::posix {

enum class ObjectType { eRegularFile, eFifo };

// open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600) and the
// checks above;
// an invalid descriptor when either fails (errno tells why).
UniqueHandle openObjectFile(const std::string& path, int flags, ObjectType type);

}  // namespace ovra::platform::posix
