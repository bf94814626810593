#include "platform/OutputFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/SystemError.h"

// The folder is held by an flock() on its own descriptor, which ends with
// the descriptor (and so with the process, however it ends). Every entry is
// reached through that descriptor, so a folder renamed or replaced while the
// run goes on does not send files elsewhere.

namespace ovra::platform {

namespace {

// The folder that holds `name` inside `folder`, entered level by level
// without following a link, and the last component. Its descriptor is
// `folder` itself for a plain name; none when a level is no folder.
struct Entry {
    UniqueHandle own;  // a subfolder opened here
    int folder = -1;
    std::string leaf;
};

Entry entryOf(int folder, const std::string& name) {
    Entry entry;
    entry.folder = folder;
    std::size_t start = 0;
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', start)) {
        const std::string level = name.substr(start, slash - start);
        UniqueHandle opened(::openat(entry.folder, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened) {
            entry.folder = -1;
            return entry;
        }
        entry.own = std::move(opened);
        entry.folder = entry.own.get();
        start = slash + 1;
    }
    entry.leaf = name.substr(start);
    return entry;
}

}  // namespace

Result<OutputFolder> OutputFolder::hold(const std::filesystem::path& path) {
    UniqueHandle folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return posix::lastError();
    }
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::make_error_code(std::errc::device_or_resource_busy);
        }
        return posix::lastError();
    }
    // Root may write anywhere; for everybody else a folder without write
    // permission is refused now rather than when the first file is made.
    if (::faccessat(folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return posix::lastError();
    }
    return OutputFolder(path, std::move(folder));
}

void OutputFolder::remove(const std::string& name) {
    const Entry entry = entryOf(m_Handle.get(), name);
    if (entry.folder >= 0) {
        ::unlinkat(entry.folder, entry.leaf.c_str(), 0);  // fails harmlessly on a folder or a missing entry
    }
}

void OutputFolder::removeStaleTemporaries() {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(m_Path, error)) {
        const std::string name = item.path().filename().string();
        if (OutputFile::isTemporaryName(name)) {
            ::unlinkat(m_Handle.get(), name.c_str(), 0);
        }
    }
}

Result<OutputFile> OutputFile::create(OutputFolder& folder, const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = temporaryNameFor(name);
        UniqueHandle file(::openat(folder.m_Handle.get(), temporary.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (file) {
            return OutputFile(folder, name, std::move(temporary), std::move(file));
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return posix::lastError();
}

std::error_code OutputFile::write(const void* data, std::size_t bytes) {
    if (!m_Handle) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    const auto* from = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::write(m_Handle.get(), from + done, bytes - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return posix::lastError();
        }
        if (n == 0) {
            return std::make_error_code(std::errc::no_space_on_device);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code OutputFile::close() {
    if (!m_Handle) {
        return {};
    }
    // A failed close may still report a write that did not reach the disk.
    const int fd = m_Handle.release();
    return ::close(fd) == 0 ? std::error_code() : posix::lastError();
}

std::error_code OutputFile::commit() {
    if (const std::error_code closing = close()) {
        return closing;
    }
    const int folder = m_Folder->m_Handle.get();
    if (::renameat(folder, m_Temporary.c_str(), folder, m_Name.c_str()) != 0) {
        return posix::lastError();
    }
    m_Committed = true;
    return {};
}

void OutputFile::withdraw() {
    if (m_Committed) {
        ::unlinkat(m_Folder->m_Handle.get(), m_Name.c_str(), 0);
        m_Committed = false;
        m_Temporary.clear();
    }
}

void OutputFile::removeTemporary() {
    if (!m_Temporary.empty()) {
        ::unlinkat(m_Folder->m_Handle.get(), m_Temporary.c_str(), 0);
    }
}

}  // namespace ovra::platform
