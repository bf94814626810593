#pragma once
// On Linux the registry is a folder tree: a key is a folder (each backslash
// of a key path one level), a value a regular file in it holding UTF-8 text.

#include <string>

namespace ovra::platform::posix {

// $OVRACONV_REGISTRY_ROOT when set and not empty, otherwise /etc/ovraconv/registry.
std::string registryRoot();

}  // namespace ovra::platform::posix
