#pragma once
// Everything the job driver asks of the operating system, in one place:
// the signals that interrupt a run, the output folder held by one run, files
// created there without following links and put in place by renaming, the
// memory available, room reserved in a file, and facts of the process
// itself. This is the only file of the driver that calls the system; its
// implementation is POSIX, and a Win32 one can stand beside it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/joblib/ByteSink.h"

namespace ovra::job::os {

// ---- Interruption ----

// From now on SIGHUP, SIGINT and SIGTERM only mark the run as interrupted
// (and cut short a blocking read); SIGPIPE and SIGXFSZ are ignored, so that
// a closed pipe or a file-size limit ends in a failed write with a message
// instead of a death that leaves files behind. Called first thing in main.
void catchInterruptions();
// The signal that interrupted the run, or 0.
int interruption();
// "SIGINT", or "signal 42".
std::string signalName(int signal);
// Keeps those three signals from the calling thread, so that they reach
// the main thread, whose blocking calls they are meant to cut short.
void keepInterruptionsFromThisThread();

// ---- The output folder ----

class FolderBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The output folder, made when missing and held under an exclusive lock for
// the object's lifetime, so that two runs never write into one folder.
class OutputFolder {
public:
    // Throws FolderBusy when another run holds the folder, and
    // std::runtime_error when it cannot be made or opened.
    explicit OutputFolder(const std::filesystem::path& path);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    const std::filesystem::path& path() const { return m_Path; }
    // Removes the entry `name` (a link itself, never what it points at); a
    // missing entry or a folder of that name is left alone. `name` may name
    // an entry of a subfolder ("Temp/x.log"); a subfolder that is a link is
    // not entered.
    void remove(const std::string& name);
    // Removes the temporary files of earlier runs that ended without
    // cleaning up (killed outright); only the holder of the lock may.
    void removeStaleTemporaries();

private:
    friend class OutputFile;
    std::filesystem::path m_Path;
    int m_Fd = -1;
};

// A new file of the output folder: written under a temporary name that no
// other entry has (created exclusively, never through a link), put in place
// under its own name by commit(), and removed when dropped uncommitted.
class OutputFile : public ByteSink {
public:
    OutputFile(OutputFolder& folder, std::string name);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& name() const { return m_Name; }
    std::uint64_t size() const { return m_Size; }
    // Throws std::runtime_error naming the file and the system's reason.
    void write(const void* data, std::size_t bytes) override;
    // Writes out what is buffered and closes the file; throws as write does.
    void finish();
    // Renames the finished file into place.
    void commit();
    // Removes a committed file again (when a later output fails).
    void withdraw();

private:
    void flush();
    [[noreturn]] void fail(const std::string& what, int error) const;
    OutputFolder& m_Folder;
    std::string m_Name;
    std::string m_Temporary;
    int m_Fd = -1;
    bool m_Committed = false;
    std::uint64_t m_Size = 0;
    std::vector<std::uint8_t> m_Buffer;
};

// ---- Memory, space, the process ----

// Bytes of memory the system can give without swapping (MemAvailable), less
// where the process's control group allows less; nothing when unknown.
std::optional<std::uint64_t> availableMemory();
// Makes the file `path` hold `bytes` bytes of allocated space, so that
// writing through a mapping of it cannot fail for want of room. Throws
// std::runtime_error with the system's reason.
void reserveFileSpace(const std::string& path, std::uint64_t bytes);

bool standardErrorIsTerminal();
std::int64_t processId();
// This program's own file; nothing when the system does not say.
std::optional<std::filesystem::path> ownProgram();
bool isExecutableFile(const std::filesystem::path& path);
// Sets an environment variable for the rest of the process; children inherit it.
void setEnvironment(const std::string& name, const std::string& value);
// A new folder of the system's temporary folder, readable by the owner only.
std::filesystem::path makePrivateFolder(const std::string& prefix);

}  // namespace ovra::job::os
