#pragma once
// On Linux the named objects of a job (lock, mapping, event) are files in
// one folder, the object directory.

#include <optional>
#include <string>
#include <string_view>

namespace ovra::platform::posix {

// $OVRACONV_OBJECT_DIR when set and not empty, otherwise /dev/shm.
std::string objectDirectory();

// The file that stands for the object `name`, or nothing when the name cannot
// name an object (it holds '/' or is longer than 255 bytes).
std::optional<std::string> objectPath(std::string_view name);

}  // namespace ovra::platform::posix
