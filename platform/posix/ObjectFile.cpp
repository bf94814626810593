#include "platform/posix/ObjectFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ovra::platform::posix {

UniqueHandle openObjectFile(const std::string& path, int flags, ObjectType type) {
    // O_NONBLOCK: a FIFO or device planted under the name of a lock or a
    // mapping must not keep the open waiting; it changes nothing for a
    // regular file.
    UniqueHandle fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
        return fd;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return UniqueHandle();
    }
    const bool rightType = type == ObjectType::eFifo ? S_ISFIFO(st.st_mode) : S_ISREG(st.st_mode);
    if (!rightType || st.st_uid != ::geteuid()) {
        errno = rightType ? EPERM : EINVAL;
        return UniqueHandle();
    }
    return fd;
}

}  // namespace ovra::platform::posix
