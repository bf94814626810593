#pragma once
// One run of the job driver: the page read from its files (or the built-in
// chart drawn) line by line into a job of the job core, the progress shown,
// and the report printed.

#include <optional>
#include <string>
#include <vector>

#include "tools/jobcore/JobErrors.h"
#include "tools/jobcore/JobSettings.h"

namespace ovra::job {

struct JobOptions {
    std::vector<std::string> plates;  // plate files ("-": standard input)
    std::optional<std::string> page;  // a colour page instead ("-": standard input)
    // The built-in chart, when neither is given; set only when asked for.
    std::optional<int> chartPlates;
    std::optional<int> chartWidth;
    std::optional<int> chartHeight;
    bool quiet = false;
    JobSettings settings;
};

inline constexpr int kDefaultChartPlates = 4;
inline constexpr int kDefaultChartWidth = 1000;
inline constexpr int kDefaultChartHeight = 1500;
inline constexpr int kMaxChartSide = 65536;

// Runs the job and writes its files; returns the exit status. Messages go to
// standard error, the report to standard output.
int runJob(const JobOptions& options);

// The page of a run that prints the built-in chart (neither --page nor
// --plate given): its size and plates as the options ask. Throws JobRefused
// for options that do not go together or a chart out of bounds.
PageShape chartShape(const JobOptions& options);

// Ends the run with JobInterrupted when the user or the system has
// interrupted it; `during` says where ("while reading the page").
void checkInterruption(const std::string& during);

}  // namespace ovra::job
