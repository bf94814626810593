#include "platform/Memory.h"

// Large pages on Windows need a privilege a print job's process does not
// hold, and memory already allocated cannot be moved onto them: the advice
// is never taken.

namespace ovra::platform {

bool adviseHugePages(void*, std::size_t) { return false; }

}  // namespace ovra::platform
