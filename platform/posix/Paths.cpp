/*
 * Picks the per-user data folder from the environment and creates single folders for the owner
 * alone.
 */
#include "platform/Paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace ovra::platform {

std::optional<std::string> localAppDataFolder() {
    const char* xdg = std::getenv(std::string(dataFolderVariable()).c_str());
    // A relative path is passed over, and HOME is tried instead.
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg);
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.local/share";
    }
    return std::nullopt;
}

std::string_view dataFolderVariable() { return "XDG_DATA_HOME"; }

std::string fallbackLogFolder() { return "/tmp/test"; }

bool ensureFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        return true;
    }
    struct stat st {};
    // A folder that exists already counts as success. errno is tested before stat can overwrite
    // it.
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace ovra::platform
