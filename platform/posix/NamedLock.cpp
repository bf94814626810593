#include "platform/NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/ObjectNames.h"
#include "platform/posix/ObjectFile.h"

namespace ovra::platform {

std::unique_ptr<NamedLock> NamedLock::createOrOpen(std::string_view name) {
    auto path = objectPath(name);
    if (!path) {
        return nullptr;
    }
    UniqueFd fd = posix::openObjectFile(*path, O_RDWR | O_CREAT, posix::ObjectType::eRegularFile);
    if (!fd) {
        return nullptr;
    }
    return std::unique_ptr<NamedLock>(new NamedLock(std::move(fd)));
}

void NamedLock::take() {
    if (m_Depth++ > 0) {
        return;
    }
    while (::flock(m_Fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
}

void NamedLock::giveBack() {
    if (m_Depth == 0) {
        return;
    }
    if (--m_Depth == 0) {
        ::flock(m_Fd.get(), LOCK_UN);
    }
}

}  // namespace ovra::platform
