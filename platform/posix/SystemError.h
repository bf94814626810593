#pragma once
// The reason of a failed system call, as the layer's results carry it.

#include <cerrno>
#include <system_error>

namespace ovra::platform::posix {

inline std::error_code lastError() { return {errno, std::system_category()}; }

}  // namespace ovra::platform::posix
