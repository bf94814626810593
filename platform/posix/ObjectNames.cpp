#include "platform/posix/ObjectNames.h"

#include <unistd.h>

#include <cstdlib>

namespace ovra::platform::posix {

namespace {

constexpr char kObjectFolderVariable[] = "OVRACONV_OBJECT_DIR";

}  // namespace

std::string objectDirectory() {
    const char* dir = std::getenv(kObjectFolderVariable);
    if (dir != nullptr && dir[0] != '\0') {
        return dir;
    }
    return "/dev/shm";
}

std::optional<std::string> objectPath(std::string_view name, const ObjectFolder& folder) {
    // Windows refuses such names too; an empty name is a valid file name only
    // with a suffix, which every object of a job has.
    if (name.empty() || name.size() > 255 || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    return folder.path() + "/" + std::string(name);
}

}  // namespace ovra::platform::posix

namespace ovra::platform {

ObjectFolder ObjectFolder::current() { return ObjectFolder(posix::objectDirectory()); }

ObjectFolder ObjectFolder::at(std::string path) { return ObjectFolder(std::move(path)); }

std::vector<std::string> ObjectFolder::environment() const {
    return {std::string(posix::kObjectFolderVariable) + "=" + m_Path};
}

std::string objectNamespace(const ObjectFolder& folder) {
    return "the object folder " + folder.path() + " (" + posix::kObjectFolderVariable + ")";
}

std::string_view objectFolderVariable() { return posix::kObjectFolderVariable; }

void removeObjectName(std::string_view name, const ObjectFolder& folder) {
    if (auto path = posix::objectPath(name, folder)) {
        ::unlink(path->c_str());
    }
}

}  // namespace ovra::platform
