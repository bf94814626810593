#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

std::string registryRoot() {
    const char* root = std::getenv(kRegistryRootVariable);
    if (root != nullptr && root[0] != '\0') {
        return root;
    }
    return "/etc/ovraconv/registry";
}

}  // namespace posix

std::string_view registryRootVariable() { return kRegistryRootVariable; }

Result<RegistryKey> RegistryKey::openForReading(std::string_view hive, std::string_view keyPath) {
    std::string path = posix::registryRoot() + "/" + std::string(hive);
    std::size_t begin = 0;
    while (begin <= keyPath.size()) {
        std::size_t end = keyPath.find('\\', begin);
        if (end == std::string_view::npos) {
            end = keyPath.size();
        }
        std::string_view level = keyPath.substr(begin, end - begin);
        // A key name cannot climb out of the tree or hide a separator of its own.
        if (level.empty() || level == "." || level == ".." || level.find('/') != std::string_view::npos) {
            return std::make_error_code(std::errc::invalid_argument);
        }
        path += "/";
        path += level;
        begin = end + 1;
    }
    UniqueHandle dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        return posix::lastError();
    }
    return RegistryKey(std::move(dir));
}

std::optional<std::u16string> RegistryKey::queryText(std::string_view valueName) const {
    if (valueName.empty() || valueName.find('/') != std::string_view::npos || valueName == "." ||
        valueName == "..") {
        return std::nullopt;
    }
    // Not through a link, and without waiting on a FIFO or device that stands
    // in for the value: only a regular file is a value.
    UniqueHandle file(::openat(m_Key.get(), std::string(valueName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file) {
        return std::nullopt;
    }
    struct stat st {};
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
        if (bytes.size() > kMaxValueBytes) {
            return std::nullopt;
        }
    }
    if (!bytes.empty() && bytes.back() == '\n') {
        bytes.pop_back();
    }
    return toUtf16(bytes);
}

}  // namespace ovra::platform
