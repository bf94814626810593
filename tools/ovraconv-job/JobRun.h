#pragma once
// One print job through a real worker, played from the parent's side: the
// job set-up, the dialogue pass after pass, the records collected and read
// back, the pictures and the report.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/joblib/Halftone.h"
#include "tools/ovraconv-job/JobErrors.h"

namespace ovra::job {

struct JobOptions {
    std::vector<std::string> plates;  // plate files ("-": standard input)
    std::optional<std::string> page;  // a colour page instead ("-": standard input)
    // The built-in chart, when neither is given; set only when asked for.
    std::optional<int> chartPlates;
    std::optional<int> chartWidth;
    std::optional<int> chartHeight;
    std::uint32_t resolution = 600000;
    std::optional<int> interleave;
    std::optional<int> nozzlePitch;
    std::optional<int> passStep;
    std::optional<int> lineOffset;
    std::optional<std::int64_t> bandBufferLines;
    std::vector<int> modes;  // none: mode 3 for every plate; one: for every plate
    std::optional<std::filesystem::path> installDir;
    Halftone halftone = Halftone::None;
    std::vector<std::string> inks;  // one per plate; none: the defaults
    std::optional<int> previewScale;
    std::optional<std::uint64_t> maxMemory;
    bool debug = false;
    bool quiet = false;
    std::filesystem::path out = "out";
    std::optional<std::filesystem::path> worker;
    double replyTimeoutSeconds = 10.0;
};

inline constexpr int kDefaultChartPlates = 4;
inline constexpr int kDefaultChartWidth = 1000;
inline constexpr int kDefaultChartHeight = 1500;
inline constexpr int kMaxChartSide = 65536;

// Runs the job and writes its files; returns the exit status. Messages go to
// standard error, the report to standard output.
int runJob(const JobOptions& options);

}  // namespace ovra::job
