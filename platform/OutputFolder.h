#pragma once
// A folder that one run of a program writes its outputs into: held by that
// run alone while it lasts, each of its files written under a temporary
// name and put in place under its own name once it is complete, so that a
// reader finds an output whole or not at all.
//
// No output is ever reached through something planted in the folder: a new
// file is created exclusively, under a name that no entry has, and putting
// it in place replaces whatever held its name (a link included) instead of
// writing through it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/NativeHandle.h"
#include "platform/Result.h"

namespace ovra::platform {

class OutputFolder {
public:
    // Holds the existing folder `path` until the object ends. Fails with
    // std::errc::device_or_resource_busy when another process holds it, and
    // with the system's reason when it cannot be opened or, on Linux, when
    // this user may not make files in it.
    static Result<OutputFolder> hold(const std::filesystem::path& path);

    OutputFolder(OutputFolder&&) noexcept = default;
    OutputFolder& operator=(OutputFolder&&) noexcept = default;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    const std::filesystem::path& path() const { return m_Path; }
    // Removes the entry `name` (a link itself, never what it points at); a
    // missing entry or a folder of that name is left alone. `name` may name
    // an entry of a subfolder ("Temp/x.log"); a subfolder that is a link is
    // not entered.
    void remove(const std::string& name);
    // Removes what earlier runs that ended without cleaning up (killed
    // outright) left under temporary names.
    void removeStaleTemporaries();

private:
    friend class OutputFile;
    OutputFolder(std::filesystem::path path, UniqueHandle handle)
        : m_Path(std::move(path)), m_Handle(std::move(handle)) {}
    std::filesystem::path m_Path;
    // Linux: the folder itself, opened and locked. Windows: a lock file in
    // it, open for this process alone and removed when it is closed.
    UniqueHandle m_Handle;
};

// A new file of an output folder, which must outlive it and stay where it is.
class OutputFile {
public:
    // Creates the file that commit() will name `name`, under a temporary
    // name, for writing.
    static Result<OutputFile> create(OutputFolder& folder, const std::string& name);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the file unless it was committed.
    ~OutputFile();

    const std::string& name() const { return m_Name; }
    // Writes all of `bytes`; the system's reason when it cannot (a full
    // disk, a file-size limit).
    std::error_code write(const void* data, std::size_t bytes);
    // Closes the file; what the system reports of the close. A second
    // close does nothing.
    std::error_code close();
    // Closes the file and gives it its own name, in one step, replacing
    // whatever entry had that name.
    std::error_code commit();
    // Removes the file again after a commit (when a later output fails).
    void withdraw();

    // The temporary name of an output `name`: ".<name>.ovraconv-<process>-<random>-<count>".
    static std::string temporaryNameFor(const std::string& name);
    static bool isTemporaryName(const std::string& entry);

private:
    OutputFile(OutputFolder& folder, std::string name, std::string temporary, UniqueHandle handle)
        : m_Folder(&folder), m_Name(std::move(name)), m_Temporary(std::move(temporary)), m_Handle(std::move(handle)) {}
    void removeTemporary();
    OutputFolder* m_Folder;
    std::string m_Name;
    std::string m_Temporary;
    UniqueHandle m_Handle;
    bool m_Committed = false;
};

}  // namespace ovra::platform
