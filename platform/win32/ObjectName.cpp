#include "platform/ObjectName.h"

namespace ovra::platform {

// A kernel object's name goes with its last handle: nothing is left to remove.
void removeObjectName(std::string_view) {}

}  // namespace ovra::platform
