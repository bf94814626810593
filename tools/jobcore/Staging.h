#pragma once
// The job's private corner of the system: a temporary folder that holds,
// unless an existing one is used, an install directory with the plate list
// and the settings file; the install directory named where the worker looks
// for it; and the worker's log kept where the run wants it. Everything goes
// away with the object. The job's named objects are not here: they live
// where every parent and worker finds them.
//
// Where the system lets a process's children have a registry of their own
// (Linux: a folder tree that OVRACONV_REGISTRY_ROOT names), the install
// directory goes into one inside the folder, and the worker's data folder
// (its log) is moved along with it; both are named in the worker's own
// environment, never in this process's, so that jobs side by side in one
// process each give their worker their own. Where the registry is the
// machine's (Windows), the value is set there for the run: under a lock
// that every run of the session takes (a named object of the session, as
// the job's own are), from the moment it is set until the worker has read
// it, when the earlier value is put back. The log stays in
// the user's own folder there; a debug run copies the part its worker wrote
// into the output folder at the end.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovra::job {

struct PlateModes {
    std::vector<int> numbers;
    std::vector<int> modes;
};

class JobStaging {
public:
    // Makes the folder and writes the install directory's two files unless
    // `existingInstall` is given, then names the install directory to the
    // worker. `logFolder`: where the worker's log goes (the folder of its
    // Temp/OvraConvExe.log), for a debug run. Throws std::runtime_error.
    JobStaging(const std::optional<std::filesystem::path>& existingInstall, const PlateModes& plates, bool debug,
               const std::optional<std::filesystem::path>& logFolder);
    ~JobStaging();
    JobStaging(const JobStaging&) = delete;
    JobStaging& operator=(const JobStaging&) = delete;

    const std::filesystem::path& installDir() const { return m_InstallDir; }
    // What the worker's environment must hold (NAME=VALUE) to find them.
    const std::vector<std::string>& workerEnvironment() const { return m_Environment; }
    // The worker has set the job up, and so read the install directory: a
    // registry of the machine is given back to other runs.
    void workerHasRead();

    static std::string plateListXml(const PlateModes& plates);
    static std::string settingsXml(bool debug);

private:
    class MachineRegistry;
    class LogCopy;
    std::filesystem::path m_Root;
    std::filesystem::path m_InstallDir;
    std::vector<std::string> m_Environment;
    std::unique_ptr<MachineRegistry> m_Registry;
    std::unique_ptr<LogCopy> m_Log;
};

}  // namespace ovra::job
