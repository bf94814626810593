#pragma once
// Paths the worker needs: the user's data folder, folders, and text conversion.

#include <optional>
#include <string>
#include <string_view>

namespace ovra::platform {

// The user's local application-data folder: $XDG_DATA_HOME when it is an
// absolute path, otherwise $HOME/.local/share; nothing when neither is set.
std::optional<std::string> localAppDataFolder();

// Creates one folder level with the given mode; true when it exists afterwards.
bool ensureFolder(const std::string& path, unsigned mode);

// UTF-16 to UTF-8 where a path meets the file system, and back. Unpaired
// surrogates and invalid bytes become U+FFFD.
std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);

}  // namespace ovra::platform
