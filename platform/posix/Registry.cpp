/*
 * Keeps a registry as a directory tree: a hive and each level of a key path are folders, and a
 * value is a UTF-8 text file in the last one. The root comes from the environment or a fixed
 * default, and keyFolders turns a backslash-separated path into folders below it. Opening for
 * reading creates nothing, while opening for writing makes the missing levels. A RegistryKey owns
 * the descriptor of its folder, and values are reached relative to it, so a key stays on the same
 * folder if that is renamed.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/Paths.h"
#include "platform/posix/Registry.h"
#include "platform/posix/SystemError.h"

namespace ovra::platform {

namespace {

// A registry value is a small text; anything larger is no value the worker reads.
constexpr std::size_t kMaxValueBytes = 64 * 1024;

constexpr char kRegistryRootVariable[] = "OVRACONV_REGISTRY_ROOT";

}  // namespace

namespace posix {

// The environment is read on each call, so a changed variable applies to the next key opened and
// not to keys already open.
std::string registryRoot() {
    const char* root = std::getenv(kRegistryRootVariable);
    if (root != nullptr && root[0] != '\0') {
        return root;
    }
    return "/etc/ovraconv/registry";
}

}  // namespace posix

std::string_view registryRootVariable() { return kRegistryRootVariable; }

namespace {

// The folder of hive\keyPath, or nothing when a level could climb out of the
// tree or hide a separator of its own.
std::optional<std::vector<std::string>> keyFolders(const std::string& root, std::string_view hive,
                                                  std::string_view keyPath) {
    // Each entry extends the one before it. For root /r, hive H and key path A\B the list is /r/H,
    // /r/H/A, /r/H/A/B, and the callers open the last.
    std::vector<std::string> levels = {root + "/" + std::string(hive)};
    std::size_t begin = 0;
    while (begin <= keyPath.size()) {
        std::size_t end = keyPath.find('\\', begin);
        if (end == std::string_view::npos) {
            end = keyPath.size();
        }
        const std::string_view level = keyPath.substr(begin, end - begin);
        if (level.empty() || level == "." || level == ".." || level.find('/') != std::string_view::npos) {
            return std::nullopt;
        }
        levels.push_back(levels.back() + "/" + std::string(level));
        begin = end + 1;
    }
    return levels;
}

// A value name must be a single file name inside the key's folder, since openat would follow a
// separator or a dot-dot out of it.
bool isValueName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

Result<RegistryKey> RegistryKey::openForReading(std::string_view hive, std::string_view keyPath) {
    const auto folders = keyFolders(posix::registryRoot(), hive, keyPath);
    if (!folders) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    UniqueHandle dir(::open(folders->back().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        return posix::lastError();
    }
    return RegistryKey(dir.release());
}

Result<RegistryKey> RegistryKey::createForWriting(std::string_view hive, std::string_view keyPath) {
    return createForWritingInTree(posix::registryRoot(), hive, keyPath);
}

Result<RegistryKey> RegistryKey::createForWritingInTree(const std::string& root, std::string_view hive,
                                                        std::string_view keyPath) {
    const auto folders = keyFolders(root, hive, keyPath);
    if (!folders) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::error_code error;
    std::filesystem::create_directories(folders->back(), error);
    if (error) {
        return error;
    }
    UniqueHandle dir(::open(folders->back().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        return posix::lastError();
    }
    return RegistryKey(dir.release());
}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept : m_Key(std::exchange(other.m_Key, -1)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        // The inner exchange runs first and leaves other with -1; m_Key then takes other's
        // descriptor. The old descriptor goes into the temporary, which closes it at the end of
        // the statement.
        UniqueHandle(std::exchange(m_Key, std::exchange(other.m_Key, -1)));
    }
    return *this;
}

// Ownership passes to a local handle that closes the descriptor; a moved-from key holds -1.
RegistryKey::~RegistryKey() { UniqueHandle closing(m_Key); }

bool RegistryKey::setText(std::string_view valueName, const std::u16string& text) {
    if (!isValueName(valueName)) {
        return false;
    }
    // Written under another name and renamed into place, so that a reader
    // never sees half a value.
    const std::string name(valueName);
    // The staged file lies in the same folder, because a rename is atomic only within one file
    // system. For a value Path it is .Path.new, and O_TRUNC empties one left by an earlier run.
    const std::string staged = "." + name + ".new";
    UniqueHandle file(::openat(m_Key, staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file) {
        return false;
    }
    const std::string bytes = toUtf8(text);
    // A short write counts as a failure, so a cut text is not renamed into place.
    const bool written = ::write(file.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    file.reset();
    // On failure the staged file is removed and the earlier value, if there was one, stays as it
    // was.
    if (!written || ::renameat(m_Key, staged.c_str(), m_Key, name.c_str()) != 0) {
        ::unlinkat(m_Key, staged.c_str(), 0);
        return false;
    }
    return true;
}

bool RegistryKey::removeValue(std::string_view valueName) {
    if (!isValueName(valueName)) {
        return false;
    }
    // A value that is already absent counts as removed.
    return ::unlinkat(m_Key, std::string(valueName).c_str(), 0) == 0 || errno == ENOENT;
}

std::optional<std::u16string> RegistryKey::queryText(std::string_view valueName) const {
    if (!isValueName(valueName)) {
        return std::nullopt;
    }
    // Not through a link, and without waiting on a FIFO or device that stands
    // in for the value: only a regular file is a value.
    UniqueHandle file(::openat(m_Key, std::string(valueName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file) {
        return std::nullopt;
    }
    struct stat st {};
    // The type is checked on the open descriptor, so the file examined is the one that is read.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > kMaxValueBytes) {
        return std::nullopt;
    }
    std::string bytes;
    char chunk[4096];
    for (;;) {
        ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
        // The file can grow after fstat, so the limit is applied again to the bytes really read.
        if (bytes.size() > kMaxValueBytes) {
            return std::nullopt;
        }
    }
    // One newline at the end is dropped, so a file holding abc and a newline reads as abc; a
    // second newline would stay.
    if (!bytes.empty() && bytes.back() == '\n') {
        bytes.pop_back();
    }
    return toUtf16(bytes);
}

}  // namespace ovra::platform
