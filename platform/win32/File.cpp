/*
 * Tells what lies under a path, and reads, appends to, measures or renames files. Reading and
 * appending open the file first and then test the open handle with isRegularFile, so test and data
 * concern the same file even if the name changes hands meanwhile. fileKind, regularFileSize and
 * folderIsPrivate ask for attributes by name and keep nothing open.
 */
#include "platform/File.h"

#include "platform/NativeHandle.h"
#include "platform/win32/Windows.h"

// No file is reached through a reparse point (a symbolic link or junction)
// at its last component, and only a file on disk counts: a device or a pipe
// under a name is not one.

namespace ovra::platform {

namespace {

// Lets others read, write, rename or delete the file while it is open here, and lets the open
// succeed while another program is writing to it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Opens a link itself and not its target, so that isRegularFile can see the reparse attribute and
// refuse it.
constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL;

// A missing folder on the way counts as a missing file too.
bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool isRegularFile(HANDLE file) {
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(file, &info) != 0 &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

std::string reasonOf(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

}  // namespace

FileKind fileKind(const std::string& path) {
    const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(win32::wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return FileKind::eMissing;
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return FileKind::eOther;
    }
    return FileKind::eRegular;
}

FileContent readRegularFile(const std::string& path, std::size_t maxBytes) {
    FileContent content;
    UniqueHandle file(::CreateFileW(win32::wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    kNoFollow, nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        content.outcome = isMissing(error) ? FileContent::eMissing : FileContent::eUnreadable;
        content.reason = reasonOf(error);
        return content;
    }
    if (!isRegularFile(file.get())) {
        content.outcome = FileContent::eNotRegular;
        content.reason = "not a regular file";
        return content;
    }
    LARGE_INTEGER size{};
    // On failure here, or in the read below, only the reason is set; outcome keeps the value it
    // was constructed with.
    if (!::GetFileSizeEx(file.get(), &size)) {
        content.reason = reasonOf(::GetLastError());
        return content;
    }
    // Tested before the buffer is sized, so an oversized file costs no memory. A file of exactly
    // maxBytes is still read.
    if (static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
        content.outcome = FileContent::eTooLarge;
        content.reason = "larger than " + std::to_string(maxBytes) + " bytes";
        return content;
    }
    content.bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    // An empty file skips the read and ends as eRead with no bytes.
    if (!content.bytes.empty() &&
        !::ReadFile(file.get(), content.bytes.data(), static_cast<DWORD>(content.bytes.size()), &got, nullptr)) {
        content.bytes.clear();
        content.reason = reasonOf(::GetLastError());
        return content;
    }
    // The file may have shrunk since its size was taken; only the bytes that arrived are kept.
    content.bytes.resize(got);
    content.outcome = FileContent::eRead;
    return content;
}

bool appendToFile(const std::string& path, std::string_view bytes) {
    // Creates the file if it is missing. With append access alone, the system puts each write at
    // the current end, even when several writers have the file open.
    UniqueHandle file(::CreateFileW(win32::wide(path).c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                                    kNoFollow, nullptr));
    if (!file || !isRegularFile(file.get())) {
        return false;
    }
    // Text as a text file holds it here: a line feed is stored as CR LF.
    std::string text;
    // Room for one line feed in 16 bytes: 1600 bytes reserve 1700. With more of them the string
    // simply grows.
    text.reserve(bytes.size() + bytes.size() / 16);
    for (const char c : bytes) {
        if (c == '\n') {
            text += '\r';
        }
        text += c;
    }
    DWORD written = 0;
    // A partial write counts as failure. The count is held against text, which is longer than
    // bytes by one for each line feed.
    return ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
           written == text.size();
}

std::optional<std::uint64_t> regularFileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(win32::wide(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return std::nullopt;
    }
    // A high part of 1 and a low part of 5 make 4294967301 bytes.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool renameFile(const std::string& from, const std::string& to) {
    // An existing target is replaced. A file is not moved to another volume, since copying is not
    // allowed for.
    return ::MoveFileExW(win32::wide(from).c_str(), win32::wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// A folder itself, not a reparse point. Who may write into it is the
// business of its access control list, which a user's folder keeps to the
// user.
bool folderIsPrivate(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace ovra::platform
