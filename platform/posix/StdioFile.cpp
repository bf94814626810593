#include "platform/StdioFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>

// Linux names files in bytes and reads every stream as bytes.

namespace ovra::platform {

std::FILE* openForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

std::FILE* openForWriting(const std::string& path) { return std::fopen(path.c_str(), "wb"); }

std::FILE* binaryStandardInput() { return stdin; }

bool enlargePipe(std::FILE* file, std::size_t bytes) {
    const int fd = fileno(file);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || bytes > INT_MAX) {
        return false;
    }
    // An unprivileged process may ask up to /proc/sys/fs/pipe-max-size (1 MiB
    // by default).
    return ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes)) >= static_cast<int>(bytes);
}

}  // namespace ovra::platform
