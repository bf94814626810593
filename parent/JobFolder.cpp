#include "ovraconv/JobFolder.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/Environment.h"
#include "platform/ObjectName.h"
#include "platform/Registry.h"

namespace ovraconv {

namespace platform = ovra::platform;

namespace {

// An environment variable set for the folder's life, and what it was before.
struct SetVariable {
    std::string name;
    std::optional<std::string> before;
};

}  // namespace

struct JobFolder::Impl {
    std::string path;
    std::vector<SetVariable> variables;

    void set(std::string_view name, const std::string& value) {
        SetVariable variable{std::string(name), platform::environmentVariable(std::string(name))};
        if (!platform::setEnvironmentVariable(variable.name, value)) {
            throw Error(ErrorCode::eSystem, "cannot set " + variable.name);
        }
        variables.push_back(std::move(variable));
    }

    void undo() noexcept {
        for (auto v = variables.rbegin(); v != variables.rend(); ++v) {
            if (v->before) {
                platform::setEnvironmentVariable(v->name, *v->before);
            } else {
                platform::unsetEnvironmentVariable(v->name);
            }
        }
        variables.clear();
        if (!path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

JobFolder::JobFolder() : m_Impl(std::make_unique<Impl>()) {
    const std::string_view objects = platform::objectFolderVariable();
    if (objects.empty()) {
        return;
    }
    auto folder = platform::makeTemporaryFolder("ovraconv-job-");
    if (!folder) {
        throw Error(ErrorCode::eSystem, "cannot make a private folder for the job: " + folder.reason());
    }
    m_Impl->path = *folder;
    try {
        m_Impl->set(objects, m_Impl->path);
        const std::string_view registry = platform::registryRootVariable();
        const auto chosen = platform::environmentVariable(std::string(registry));
        if (!registry.empty() && (!chosen || chosen->empty())) {
            // A registry that names no installation: the worker reads no
            // configuration of this machine.
            m_Impl->set(registry, (std::filesystem::path(m_Impl->path) / "registry").string());
        }
    } catch (...) {
        m_Impl->undo();
        throw;
    }
}

JobFolder::~JobFolder() { m_Impl->undo(); }

const std::string& JobFolder::path() const { return m_Impl->path; }

}  // namespace ovraconv
