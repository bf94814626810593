/*
 * Asks the shell for the user's local application data folder and makes folders, converting
 * between the program's strings and the system's at each call.
 */
#include "platform/Paths.h"

#include "platform/win32/Windows.h"

#include <shlobj.h>

namespace ovra::platform {

std::optional<std::string> localAppDataFolder() {
    char folder[MAX_PATH] = {};
    if (!::SHGetSpecialFolderPathA(nullptr, folder, CSIDL_LOCAL_APPDATA, FALSE) || folder[0] == '\0') {
        return std::nullopt;
    }
    return win32::utf8FromActiveCodePage(folder);
}

std::string_view dataFolderVariable() { return {}; }

std::string fallbackLogFolder() { return "c:\\test"; }

bool ensureFolder(const std::string& path) {
    const std::wstring folder = win32::wide(path);
    if (::CreateDirectoryW(folder.c_str(), nullptr)) {
        return true;
    }
    // Creation also fails when the folder already exists, which counts as success; a file of that
    // name, or a missing parent, does not.
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace ovra::platform
