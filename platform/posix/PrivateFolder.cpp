/*
 * Creates folders that only their owner can enter, and checks whether a folder or file is private.
 * makePrivateFolder makes the missing levels first, then opens the last one and requires the
 * effective user to own it before its mode is narrowed. The two checks change nothing; they use
 * lstat, so a symbolic link does not pass, and they accept any owner bits.
 */
#include "platform/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/SystemError.h"
#include "platform/NativeHandle.h"

namespace ovra::platform {

namespace {

std::error_code makeLevels(const std::filesystem::path& path) {
    if (path.empty() || path == path.root_path()) {
        return {};
    }
    if (::mkdir(path.c_str(), 0700) == 0) {
        return {};
    }
    // A file or a link gives EEXIST too; for the last level, the open in makePrivateFolder refuses
    // those.
    if (errno == EEXIST) {
        return {};
    }
    if (errno != ENOENT) {
        return posix::lastError();
    }
    // ENOENT means that a parent is missing. For a/b/c with only a present, the inner call makes
    // a/b, and then c is tried again.
    if (const std::error_code above = makeLevels(path.parent_path())) {
        return above;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return posix::lastError();
    }
    return {};
}

}  // namespace

std::error_code makePrivateFolder(const std::filesystem::path& path) {
    if (const std::error_code error = makeLevels(path)) {
        return error;
    }
    // Looked at and narrowed through one descriptor of the folder itself, so
    // that a name swapped in between cannot have its mode changed instead.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ELOOP || errno == ENOTDIR ? std::make_error_code(std::errc::not_a_directory)
                                                  : posix::lastError();
    }
    const UniqueHandle folder(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return posix::lastError();
    }
    if (st.st_uid != ::geteuid()) {
        return std::make_error_code(std::errc::permission_denied);
    }
    // The mask covers the set-id and sticky bits as well, so a folder with mode 02700 also gets
    // the fchmod.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        return posix::lastError();
    }
    return {};
}

bool isPrivateFolder(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

bool isPrivateFile(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

}  // namespace ovra::platform
