#pragma once
// Folders that hold one user's data and nobody else's business: a server's
// state, its spool and the print jobs it writes (Linux only). Each is a
// real folder (never a link to one) that belongs to the effective user
// with mode 0700, so no other user may look into it, plant a name in it or
// swap one.

#include <filesystem>
#include <system_error>

namespace ovra::platform {

// Makes `path` and every missing folder above it, the missing ones with
// mode 0700, and leaves `path` itself private: a folder of the effective
// user's whose mode is set to 0700 if it was wider. Fails with
// std::errc::not_a_directory when it is a link or no folder, and with
// std::errc::permission_denied when it belongs to another user.
std::error_code makePrivateFolder(const std::filesystem::path& path);

// The path is a folder of the effective user's, not a link, that no one
// else may enter, read or write.
bool isPrivateFolder(const std::filesystem::path& path);

// The path is a regular file of the effective user's, not a link, that no
// one else may read or write (a file with a secret in it).
bool isPrivateFile(const std::filesystem::path& path);

}  // namespace ovra::platform
