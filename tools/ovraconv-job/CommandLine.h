#pragma once
// The driver's command line, read into the options of a run.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "tools/ovraconv-job/JobRun.h"

namespace ovra::job {

struct CommandLine {
    // The run to make; nothing when the command line asked for help or the
    // version, or was refused (then already said on `out` or `err`).
    std::optional<JobOptions> options;
    int exitStatus = 0;  // when there is no run to make
};

// `arguments` are the words after the program's name, in UTF-8.
CommandLine parseCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace ovra::job
