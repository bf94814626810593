#pragma once
// The files the worker reads (the installation's configuration) and the one
// it writes (its log), opened so that nothing planted by somebody else can
// take their place: a file is never reached through a symbolic link at its
// last component, no open ever blocks (a FIFO or a device would), and only
// a regular file counts as a file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::platform {

enum class FileKind {
    eMissing,  // nothing of that name
    eRegular,  // a regular file
    eOther,    // a folder, FIFO, socket, device or symbolic link
};

// What the path itself names; a link at its last component is not followed.
FileKind fileKind(const std::string& path);

// The whole content of a regular file of at most `maxBytes` bytes.
struct FileContent {
    enum Outcome { eRead, eMissing, eNotRegular, eTooLarge, eUnreadable };
    Outcome outcome = eUnreadable;
    std::string bytes;   // with eRead
    std::string reason;  // why not, in words, otherwise
};
FileContent readRegularFile(const std::string& path, std::size_t maxBytes);

// Appends `bytes` to the regular file at `path` in one write, creating it
// with mode 0600 when it is missing. False when the file cannot be had as a
// regular file of its own or the write fails (a full disk, a file-size
// limit); the bytes are then dropped.
bool appendToFile(const std::string& path, std::string_view bytes);

// Bytes of the regular file at `path`; nothing when it is missing or not regular.
std::optional<std::uint64_t> regularFileSize(const std::string& path);

// Gives the file `from` the name `to`, in one step; whatever `to` named
// before (a link included) is replaced, not followed.
bool renameFile(const std::string& from, const std::string& to);

// The path is a folder itself (not a link to one) that belongs to the
// effective user and that nobody else may write into, so nobody else can
// plant or swap a name in it.
bool folderIsPrivate(const std::string& path);

}  // namespace ovra::platform
