#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/NativeHandle.h"

namespace ovra::platform {

namespace {

// O_NOFOLLOW refuses a link at the last component; O_NONBLOCK keeps the open
// of a FIFO or a device from waiting for a peer. Neither changes anything for
// a regular file.
constexpr int kSafeOpen = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

FileKind fileKind(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
        return FileKind::eMissing;
    }
    return S_ISREG(st.st_mode) ? FileKind::eRegular : FileKind::eOther;
}

FileContent readRegularFile(const std::string& path, std::size_t maxBytes) {
    FileContent content;
    UniqueHandle fd(::open(path.c_str(), O_RDONLY | kSafeOpen));
    if (!fd) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            content.outcome = FileContent::eMissing;
        } else if (error == ELOOP) {
            content.outcome = FileContent::eNotRegular;
        }
        content.reason = std::strerror(error);
        return content;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        content.reason = std::strerror(errno);
        return content;
    }
    if (!S_ISREG(st.st_mode)) {
        content.outcome = FileContent::eNotRegular;
        content.reason = "not a regular file";
        return content;
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        content.outcome = FileContent::eTooLarge;
        content.reason = "larger than " + std::to_string(maxBytes) + " bytes";
        return content;
    }
    // The size is only a hint: the file may grow while it is read.
    content.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            content.bytes.clear();
            content.reason = std::strerror(errno);
            return content;
        }
        if (got == 0) {
            break;
        }
        if (content.bytes.size() + static_cast<std::size_t>(got) > maxBytes) {
            content.bytes.clear();
            content.outcome = FileContent::eTooLarge;
            content.reason = "larger than " + std::to_string(maxBytes) + " bytes";
            return content;
        }
        content.bytes.append(chunk, static_cast<std::size_t>(got));
    }
    content.outcome = FileContent::eRead;
    return content;
}

bool appendToFile(const std::string& path, std::string_view bytes) {
    UniqueHandle fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | kSafeOpen, 0600));
    if (!fd) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    // One write, so that entries of two writers never interleave; a short
    // write (a full disk) leaves a cut entry, as any append does.
    ssize_t written = -1;
    do {
        written = ::write(fd.get(), bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(bytes.size());
}

std::optional<std::uint64_t> regularFileSize(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool renameFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool folderIsPrivate(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace ovra::platform
