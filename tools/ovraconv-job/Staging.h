#pragma once
// The job's private corner of the file system: a temporary folder that holds
// a registry tree naming the install directory, a data folder for the
// worker's log when it is off, and (unless an existing one is used) an
// install directory with the plate list and the settings file. Everything
// in it goes away with the object. The job's named objects are not here:
// they live in the object directory that every parent and worker share.

#include <filesystem>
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
    // Makes the folder and the registry; writes the install directory's two
    // files unless `existingInstall` is given.
    JobStaging(const std::optional<std::filesystem::path>& existingInstall, const PlateModes& plates, bool debug);
    ~JobStaging();
    JobStaging(const JobStaging&) = delete;
    JobStaging& operator=(const JobStaging&) = delete;

    const std::filesystem::path& root() const { return m_Root; }
    std::filesystem::path registryRoot() const { return m_Root / "registry"; }
    const std::filesystem::path& installDir() const { return m_InstallDir; }
    std::filesystem::path dataHome() const { return m_Root / "data"; }

    static std::string plateListXml(const PlateModes& plates);
    static std::string settingsXml(bool debug);

private:
    std::filesystem::path m_Root;
    std::filesystem::path m_InstallDir;
};

}  // namespace ovra::job
