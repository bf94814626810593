#include "tools/ovraconv-job/JobOutputs.h"

namespace ovra::job {

Outputs::Outputs(const std::filesystem::path& folder, bool debug) : m_Folder(lockFolder(folder)) {
    // Outputs of an earlier run must not pass for this one's.
    for (const char* name : kNames) {
        m_Folder.remove(name);
    }
    if (debug) {
        m_Folder.remove("Temp/OvraConvExe.log");
    }
    m_Folder.removeStaleTemporaries();
    try {
        m_Heads = std::make_unique<os::OutputFile>(m_Folder, "heads.bin");
    } catch (const std::runtime_error& e) {
        throw JobRefused(e.what());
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
