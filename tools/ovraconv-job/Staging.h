#pragma once
// The job's private corner of the file system: a temporary folder that holds
// the object directory for the job's lock, mapping and end event, a registry
// tree that names the install directory, and (unless an existing one is
// used) an install directory with the plate list and the settings file.
// Everything in it goes away with the object.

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
    std::filesystem::path objectDirectory() const { return m_Root / "objects"; }
    std::filesystem::path registryRoot() const { return m_Root / "registry"; }
    const std::filesystem::path& installDir() const { return m_InstallDir; }
    std::filesystem::path dataHome() const { return m_Root / "data"; }

    static std::string plateListXml(const PlateModes& plates);
    static std::string settingsXml(bool debug);

private:
    std::filesystem::path m_Root;
    std::filesystem::path m_InstallDir;
};

// Sets an environment variable for the rest of the process; the worker
// inherits it.
void setEnvironment(const std::string& name, const std::string& value);

}  // namespace ovra::job
