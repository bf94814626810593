/*
 * Makes a temporary folder for one job and deletes it with everything in it when the JobFolder
 * ends. If the platform layer has no folder variable, both strings stay empty and a job area given
 * this object uses the current object folder.
 */
#include "ovraconv/JobFolder.h"

#include <filesystem>
#include <system_error>

#include "platform/Environment.h"
#include "platform/ObjectName.h"
#include "platform/Registry.h"

namespace ovraconv {

namespace platform = ovra::platform;

struct JobFolder::Impl {
    std::string path;
    std::string registryRoot;

    ~Impl() {
        if (!path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

JobFolder::JobFolder() : m_Impl(std::make_unique<Impl>()) {
    if (platform::objectFolderVariable().empty()) {
        return;
    }
    auto folder = platform::makeTemporaryFolder("ovraconv-job-");
    if (!folder) {
        throw Error(ErrorCode::eSystem, "cannot make a private folder for the job: " + folder.reason());
    }
    // Stored before the steps below, so that if one of them throws, destroying m_Impl still
    // deletes the folder.
    m_Impl->path = *folder;
    const std::string_view registry = platform::registryRootVariable();
    const auto chosen = platform::environmentVariable(std::string(registry));
    // A registry root already set in this process's environment is kept: registryRoot stays empty.
    if (!registry.empty() && (!chosen || chosen->empty())) {
        // A registry that names no installation: the worker reads no
        // configuration of this machine.
        m_Impl->registryRoot = (std::filesystem::path(m_Impl->path) / "registry").string();
    }
}

JobFolder::~JobFolder() = default;

const std::string& JobFolder::path() const { return m_Impl->path; }
const std::string& JobFolder::registryRoot() const { return m_Impl->registryRoot; }

}  // namespace ovraconv
