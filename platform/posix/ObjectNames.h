#pragma once
// On Linux the named objects of a job (lock, mapping, event) are files in
// one folder, the object directory.

#include <optional>
#include <string>
#include <string_view>

#include "platform/ObjectName.h"

namespace ovra::platform::posix {

// $OVRACONV_OBJECT_DIR when set and not empty, otherwise /dev/shm.
std::string objectDirectory();

// The file that stands for the object `name` in `folder`, or nothing when
// the name cannot name an object (it holds '/' or is longer than 255 bytes).
std::optional<std::string> objectPath(std::string_view name, const ObjectFolder& folder = ObjectFolder::current());

}  // namespace ovra::platform::posix
