#include "platform/ObjectName.h"

namespace ovra::platform {

// Kernel objects are no files: there is one namespace, the session's.
ObjectFolder ObjectFolder::current() { return ObjectFolder(std::string()); }

ObjectFolder ObjectFolder::at(std::string) { return ObjectFolder(std::string()); }

std::vector<std::string> ObjectFolder::environment() const { return {}; }

std::string objectNamespace(const ObjectFolder&) { return "the session's namespace of kernel objects"; }

// Kernel objects are no files: no variable moves them.
std::string_view objectFolderVariable() { return {}; }

// A kernel object's name goes with its last handle: nothing is left to remove.
void removeObjectName(std::string_view, const ObjectFolder&) {}

}  // namespace ovra::platform
