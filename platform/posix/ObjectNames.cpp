#include "platform/posix/ObjectNames.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/ObjectName.h"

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

std::optional<std::string> objectPath(std::string_view name) {
    // Windows refuses such names too; an empty name is a valid file name only
    // with a suffix, which every object of a job has.
    if (name.empty() || name.size() > 255 || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    return objectDirectory() + "/" + std::string(name);
}

}  // namespace ovra::platform::posix

namespace ovra::platform {

std::string objectNamespace() {
    return "the object folder " + posix::objectDirectory() + " (" + posix::kObjectFolderVariable + ")";
}

std::string_view objectFolderVariable() { return posix::kObjectFolderVariable; }

void removeObjectName(std::string_view name) {
    if (auto path = posix::objectPath(name)) {
        ::unlink(path->c_str());
    }
}

}  // namespace ovra::platform
