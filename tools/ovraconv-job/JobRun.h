#pragma once
// One print job through a real worker, played from the parent's side: the
// job set-up, the dialogue pass after pass, the records collected and read
// back, the pictures and the report.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/joblib/Halftone.h"
#include "tools/joblib/Raster.h"
#include "tools/ovraconv-job/JobErrors.h"
#include "tools/ovraconv-job/JobReport.h"

namespace ovra::job {

// A page that a program hands over already as plates (ink levels), instead
// of files to read: a printer's pages, say. The run takes the plates.
struct GivenPage {
    std::string name;                  // what the job prints, for messages and the report
    std::string format;                // what it was before it became plates ("PWG raster sRGB")
    std::vector<GrayImage> plates;     // in plate order, all the same size
    std::vector<std::string> sources;  // per plate, for the report
};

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
    // Instead of the page, the plates or the chart.
    std::shared_ptr<GivenPage> given;
};

// What a program that runs jobs of its own hears of a run, beside its files.
struct RunHooks {
    // Called where a run may stop; throws (JobInterrupted) to stop it.
    // `during` says where. Default: an interruption of this process.
    std::function<void(const std::string& during)> check;
    // Hears each note of the set-up (pictures reduced to fit) once the job
    // is accepted.
    std::function<void(const std::string& note)> note;
    // Called once the job is known to fit, before its installation is named
    // to the worker, and once the worker has read it.
    std::function<void()> beforeStaging;
    std::function<void()> workerReady;
};

inline constexpr int kDefaultChartPlates = 4;
inline constexpr int kDefaultChartWidth = 1000;
inline constexpr int kDefaultChartHeight = 1500;
inline constexpr int kMaxChartSide = 65536;

// Runs the job and writes its files, all put in place together; returns its
// report. Throws JobRefused, JobFailed or JobInterrupted.
JobReport runJobToFolder(const JobOptions& options, const RunHooks& hooks);

// What is wrong with the print of a finished job: pixels printed with a drop
// value their ink does not give, or drops where the page has no ink. Empty
// when the records match the page.
std::string printMismatch(const JobReport& report);

// Runs the job and writes its files; returns the exit status. Messages go to
// standard error, the report to standard output.
int runJob(const JobOptions& options);

}  // namespace ovra::job
