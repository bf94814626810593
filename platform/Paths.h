#pragma once
// Paths as the system spells them: its separator, the user's data folder,
// private folders, and the text encoding where a path meets the file system.

#include <filesystem>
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

// The environment variable that moves the user's data folder (and so the
// worker's log) for a process and the processes it starts; empty where the
// system keeps that folder elsewhere (Windows: in the user's profile).
std::string_view dataFolderVariable();

// Where the log goes when there is no such folder (never made by the worker).
std::string fallbackLogFolder();

// Creates one folder level that only the user may enter; true when it
// exists afterwards (made now, or there already).
bool ensureFolder(const std::string& path);

// UTF-16 to the file system's narrow text and back. Unpaired surrogates and
// invalid bytes become U+FFFD.
std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);

// A path from its UTF-8 text, and the UTF-8 text of a path. (A path made
// from a narrow string takes it as the active code page's on Windows.)
std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8Of(const std::filesystem::path& path);

}  // namespace ovra::platform
