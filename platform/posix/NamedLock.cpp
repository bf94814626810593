#include "platform/NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "platform/posix/ObjectFile.h"
#include "platform/posix/ObjectNames.h"
#include "platform/posix/SystemError.h"

// The lock is an flock on a file of the object directory. The kernel drops
// the flock of a process that dies, which is what makes an abandoned lock
// free for the next taker.

namespace ovra::platform {

Result<NamedLock> NamedLock::createOrOpen(std::string_view name, const ObjectFolder& folder) {
    auto path = posix::objectPath(name, folder);
    if (!path) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    UniqueHandle fd = posix::openObjectFile(*path, O_RDWR | O_CREAT, posix::ObjectType::eRegularFile);
    if (!fd) {
        return posix::lastError();
    }
    return NamedLock(std::move(fd));
}

bool NamedLock::takeWithoutWaiting() {
    int result = 0;
    while ((result = ::flock(m_Handle.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

void NamedLock::waitAndTake() {
    while (::flock(m_Handle.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
}

// flock has no time-out: a pause, then one more attempt.
bool NamedLock::waitAndTakeWithin(std::chrono::microseconds pause) {
    std::this_thread::sleep_for(pause);
    return takeWithoutWaiting();
}

void NamedLock::release() { ::flock(m_Handle.get(), LOCK_UN); }

}  // namespace ovra::platform
