#pragma once
// The job's output files: the output folder, held by this run alone, and
// its files, each written under a temporary name and all put in place
// together once the job is done.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/ovraconv-job/JobErrors.h"
#include "tools/ovraconv-job/OsFacilities.h"

namespace ovra::job {

class Outputs {
public:
    static constexpr const char* kNames[] = {"heads.bin", "job.json", "preview.png", "plates.png", "passes.png"};

    // Locks the folder (made when missing), removes the temporaries of a
    // run that was killed, and creates heads.bin. Throws JobRefused when any
    // of that fails: no worker has started yet.
    explicit Outputs(const std::filesystem::path& folder);
    // Removes an earlier run's outputs, which must not pass for this one's;
    // done once the page has been read.
    void clearEarlierOutputs(bool debug);

    os::OutputFolder& folder() { return m_Folder; }
    os::OutputFile& heads() { return *m_Heads; }

    // A new output file; throws JobFailed.
    std::unique_ptr<os::OutputFile> create(const std::string& name);
    // Puts every finished file in place, or none; throws JobFailed.
    void commit(const std::vector<os::OutputFile*>& files);

private:
    static os::OutputFolder lockFolder(const std::filesystem::path& folder);
    os::OutputFolder m_Folder;
    std::unique_ptr<os::OutputFile> m_Heads;
};

}  // namespace ovra::job
