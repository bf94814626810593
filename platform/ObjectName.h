#pragma once
// The names of the kernel objects of a job (its lock, mapping and end event).

#include <string>
#include <string_view>

namespace ovra::platform {

// Where the named objects of jobs live, in words for messages: the object
// folder on Linux, the session's namespace on Windows.
std::string objectNamespace();

// The environment variable that moves the named objects of a process, and
// of the processes it starts, into a folder of its choice; empty where
// named objects are no files (Windows).
std::string_view objectFolderVariable();

// For the parent, once the worker has ended: removes what keeps the name of
// an object after its last user has let it go (its file on Linux; nothing
// on Windows, where a name goes with its last handle).
void removeObjectName(std::string_view name);

}  // namespace ovra::platform
