#include "platform/OutputFolder.h"

#include <algorithm>

#include "platform/win32/Windows.h"

// A folder cannot be locked on Windows; a file in it can be held by one
// process alone. The run holds ".ovraconv-job-lock" open with no sharing
// at all, and the system removes it when the handle is closed, also when
// the process is killed. A second run's open of it fails: the folder is
// busy.
//
// Every name is reached by its full path. A file is created with
// CREATE_NEW, which fails on any entry of that name (a link included), and
// put in place with MoveFileExW, which replaces the entry at the new name
// rather than following it.

namespace ovra::platform {

namespace {

constexpr wchar_t kLockName[] = L".ovraconv-job-lock";

std::wstring widePath(const std::filesystem::path& path) { return path.wstring(); }

std::filesystem::path inFolder(const std::filesystem::path& folder, const std::string& name) {
    return folder / std::filesystem::path(win32::wide(name));
}

bool isPlainFolder(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(widePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

Result<OutputFolder> OutputFolder::hold(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(widePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return win32::lastError();
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    const std::wstring lock = widePath(path / kLockName);
    UniqueHandle held(::CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!held) {
        const DWORD error = ::GetLastError();
        // Held by another run, or being removed as that run lets it go.
        if (error == ERROR_SHARING_VIOLATION ||
            (error == ERROR_ACCESS_DENIED && ::GetFileAttributesW(lock.c_str()) != INVALID_FILE_ATTRIBUTES)) {
            return std::make_error_code(std::errc::device_or_resource_busy);
        }
        return std::error_code(static_cast<int>(error), std::system_category());
    }
    return OutputFolder(path, std::move(held));
}

void OutputFolder::remove(const std::string& name) {
    std::filesystem::path at = m_Path;
    std::size_t start = 0;
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', start)) {
        at = inFolder(at, name.substr(start, slash - start));
        if (!isPlainFolder(at)) {
            return;
        }
        start = slash + 1;
    }
    // Removes a link itself; fails harmlessly on a folder or a missing entry.
    ::DeleteFileW(widePath(inFolder(at, name.substr(start))).c_str());
}

void OutputFolder::removeStaleTemporaries() {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(m_Path, error)) {
        const std::string name = win32::utf8(item.path().filename().wstring());
        if (OutputFile::isTemporaryName(name)) {
            ::DeleteFileW(widePath(item.path()).c_str());
        }
    }
}

Result<OutputFile> OutputFile::create(OutputFolder& folder, const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = temporaryNameFor(name);
        UniqueHandle file(::CreateFileW(widePath(inFolder(folder.path(), temporary)).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            return OutputFile(folder, name, std::move(temporary), std::move(file));
        }
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    return win32::lastError();
}

std::error_code OutputFile::write(const void* data, std::size_t bytes) {
    if (!m_Handle) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    const auto* from = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < bytes) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes - done, 1U << 30));
        DWORD written = 0;
        if (!::WriteFile(m_Handle.get(), from + done, chunk, &written, nullptr)) {
            return win32::lastError();
        }
        if (written == 0) {
            return std::error_code(ERROR_DISK_FULL, std::system_category());
        }
        done += written;
    }
    return {};
}

std::error_code OutputFile::close() {
    if (!m_Handle) {
        return {};
    }
    const HANDLE file = m_Handle.release();
    return ::CloseHandle(file) ? std::error_code() : win32::lastError();
}

std::error_code OutputFile::commit() {
    if (const std::error_code closing = close()) {
        return closing;
    }
    const std::wstring from = widePath(inFolder(m_Folder->path(), m_Temporary));
    const std::wstring to = widePath(inFolder(m_Folder->path(), m_Name));
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return win32::lastError();
    }
    m_Committed = true;
    return {};
}

void OutputFile::withdraw() {
    if (m_Committed) {
        ::DeleteFileW(widePath(inFolder(m_Folder->path(), m_Name)).c_str());
        m_Committed = false;
        m_Temporary.clear();
    }
}

void OutputFile::removeTemporary() {
    if (!m_Temporary.empty()) {
        ::DeleteFileW(widePath(inFolder(m_Folder->path(), m_Temporary)).c_str());
    }
}

}  // namespace ovra::platform
