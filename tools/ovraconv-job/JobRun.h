#pragma once
// One print job through a real worker, played from the parent's side: the
// job set-up, the dialogue pass after pass, the records collected and read
// back, and the report.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/ovraconv-job/JobErrors.h"

namespace ovra::job {

struct JobOptions {
    std::vector<std::filesystem::path> plates;  // empty: the built-in chart
    int chartPlates = 4;
    int chartWidth = 1000;
    int chartHeight = 1500;
    std::uint32_t resolution = 600000;
    std::optional<int> interleave;
    std::optional<int> nozzlePitch;
    std::optional<int> passStep;
    std::optional<int> lineOffset;
    std::optional<std::int64_t> bandBufferLines;
    std::vector<int> modes;  // none: mode 3 for every plate; one: for every plate
    std::optional<std::filesystem::path> installDir;
    bool debug = false;
    bool quiet = false;
    std::filesystem::path out = "out";
    std::optional<std::filesystem::path> worker;
    double replyTimeoutSeconds = 10.0;
};

// Runs the job and writes its files; returns the exit status. Messages go to
// standard error, the report to standard output.
int runJob(const JobOptions& options);

}  // namespace ovra::job
