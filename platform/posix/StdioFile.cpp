#include "platform/StdioFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Linux names files in bytes and reads every stream as bytes.

namespace ovra::platform {

std::FILE* openForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

std::FILE* openForWriting(const std::string& path) { return std::fopen(path.c_str(), "wb"); }

namespace {

// A private name in `folder`, removed at once: for file systems that have
// no unnamed files.
int namedThenRemoved(const std::string& folder) {
    std::string name = folder + "/.scratch-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0 && ::unlink(name.c_str()) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

std::FILE* openScratchFile(const std::string& folder) {
#ifdef O_TMPFILE
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        fd = namedThenRemoved(folder);
    }
#else
    const int fd = namedThenRemoved(folder);
#endif
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

std::FILE* binaryStandardInput() { return stdin; }

}  // namespace ovra::platform
