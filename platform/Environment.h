#pragma once
// The process's environment, which the processes it starts inherit, and
// the system's place for temporary files.

#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace ovra::platform {

std::optional<std::string> environmentVariable(const std::string& name);
// Sets `name` for this process and every process it starts from now on.
bool setEnvironmentVariable(const std::string& name, const std::string& value);
// Removes `name` from this process's environment, and so from the processes it starts from now on.
bool unsetEnvironmentVariable(const std::string& name);

// Makes a new folder, private to the user, below the system's temporary
// folder, its name starting with `prefix`; its path.
Result<std::string> makeTemporaryFolder(const std::string& prefix);
// The variables that name the system's temporary folder for a process and
// the processes it starts: TMPDIR on Linux; TMP and TEMP on Windows.
std::vector<std::string> temporaryFolderVariables();

}  // namespace ovra::platform
