#pragma once
// Paths as the system spells them: its separator, the user's data folder,
// private folders, and the text encoding where a path meets the file system.

#include <optional>
#include <string>
#include <string_view>

namespace ovra::platform {

#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The user's local application-data folder; nothing when the system cannot
// tell it.
std::optional<std::string> localAppDataFolder();

// Where the log goes when there is no such folder (never made by the worker).
std::string fallbackLogFolder();

// Creates one folder level that only the user may enter; true when it
// exists afterwards (made now, or there already).
bool ensureFolder(const std::string& path);

// UTF-16 to the file system's narrow text and back. Unpaired surrogates and
// invalid bytes become U+FFFD.
std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);

}  // namespace ovra::platform
