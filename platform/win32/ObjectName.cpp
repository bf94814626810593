#include "platform/ObjectName.h"

namespace ovra::platform {

std::string objectNamespace() { return "the session's namespace of kernel objects"; }

// Kernel objects are no files: no variable moves them.
std::string_view objectFolderVariable() { return {}; }

// A kernel object's name goes with its last handle: nothing is left to remove.
void removeObjectName(std::string_view) {}

}  // namespace ovra::platform
