/*
 * Manages a run's output files and sorts their errors by stage: trouble with locking the folder or
 * creating heads.bin is a refusal, trouble with later files a failed job.
 */
#include "tools/ovraconv-job/JobOutputs.h"

namespace ovra::job {

Outputs::Outputs(const std::filesystem::path& folder) : m_Folder(lockFolder(folder)) {
    m_Folder.removeStaleTemporaries();
    try {
        m_Heads = std::make_unique<os::OutputFile>(m_Folder, "heads.bin");
    } catch (const std::runtime_error& e) {
        throw JobRefused(e.what());
    }
}

void Outputs::clearEarlierOutputs(bool debug) {
    for (const char* name : kNames) {
        m_Folder.remove(name);
    }
    if (debug) {
        m_Folder.remove("Temp/OvraConvExe.log");
    }
}

os::OutputFolder Outputs::lockFolder(const std::filesystem::path& folder) {
    try {
        return os::OutputFolder(folder);
    } catch (const std::runtime_error& e) {
        throw JobRefused(e.what());
    }
}

std::unique_ptr<os::OutputFile> Outputs::create(const std::string& name) {
    try {
        return std::make_unique<os::OutputFile>(m_Folder, name);
    } catch (const std::runtime_error& e) {
        throw JobFailed(e.what());
    }
}

// Remembers which files are already in place, so that a failure can undo them: if the third commit
// throws, the first two are withdrawn before JobFailed goes out.
void Outputs::commit(const std::vector<os::OutputFile*>& files) {
    std::vector<os::OutputFile*> done;
    try {
        for (os::OutputFile* file : files) {
            file->commit();
            done.push_back(file);
        }
    } catch (const std::runtime_error& e) {
        for (os::OutputFile* file : done) {
            file->withdraw();
        }
        throw JobFailed(e.what());
    }
}

}  // namespace ovra::job
