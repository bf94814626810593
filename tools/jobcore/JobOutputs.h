#pragma once
// The job's output files: the output folder, held by this run alone, and
// its files, each written under a temporary name and all put in place
// together once the job is done.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/OutputFolder.h"
#include "tools/joblib/ByteSink.h"
#include "tools/jobcore/JobErrors.h"

namespace ovra::job {

// One output file, written through a buffer. Its failures throw
// std::runtime_error naming the file and the system's reason.
class JobFile : public ByteSink {
public:
    JobFile(platform::OutputFile file, std::filesystem::path path);

    const std::string& name() const { return m_File.name(); }
    std::uint64_t size() const { return m_Size; }
    void write(const void* data, std::size_t bytes) override;
    // Writes out what is buffered and closes the file.
    void finish();
    // Renames the finished file into place.
    void commit();
    // Removes a committed file again (when a later output fails).
    void withdraw() { m_File.withdraw(); }

private:
    void flush();
    [[noreturn]] void fail(const std::string& what, std::error_code error) const;
    platform::OutputFile m_File;
    std::filesystem::path m_Path;  // for messages
    bool m_Open = true;
    std::uint64_t m_Size = 0;
    std::vector<std::uint8_t> m_Buffer;
};

class Outputs {
public:
    static constexpr const char* kNames[] = {"heads.bin", "job.json", "preview.png", "plates.png", "passes.png"};

    // Makes the folder when missing, holds it, removes the temporaries of
    // a run that was killed, and creates heads.bin. Throws JobRefused when
    // any of that fails: no worker has started yet.
    explicit Outputs(const std::filesystem::path& folder);
    // Removes an earlier run's outputs, which must not pass for this one's
    // once this one has failed.
    void clearEarlierOutputs();
    // Removes an earlier run's worker log, before this run's worker writes
    // one of its own there.
    void clearEarlierLog();

    const std::filesystem::path& folder() const { return m_Folder.path(); }
    JobFile& heads() { return *m_Heads; }

    // A new output file; throws JobFailed.
    std::unique_ptr<JobFile> create(const std::string& name);
    // Puts every finished file in place, or none; throws JobFailed.
    void commit(const std::vector<JobFile*>& files);

private:
    static platform::OutputFolder holdFolder(const std::filesystem::path& folder);
    std::unique_ptr<JobFile> open(const std::string& name);
    platform::OutputFolder m_Folder;
    std::unique_ptr<JobFile> m_Heads;
};

}  // namespace ovra::job
