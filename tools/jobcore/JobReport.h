#pragma once
// What a finished job reports: the facts gathered while it ran, written as
// job.json and summed up on standard output.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/joblib/JobLayout.h"
#include "tools/joblib/MemoryEstimate.h"
#include "tools/joblib/PrintRebuild.h"

namespace ovra::job {

using Clock = std::chrono::steady_clock;
inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct PassRecord {
    int parity = 0;
    std::int64_t bandStart = 0;
    std::int64_t linesStored = 0;
    PassStats stats;
};

// Seconds spent in each part of the job.
struct Timings {
    double read = 0;        // reading the page or plates
    double halftone = 0;
    double setUp = 0;       // the worker's start up to eReady
    double carryOver = 0;
    double stores = 0;
    double waitingForLines = 0;  // the pass loop waiting for lines not yet there
    double conversion = 0;
    double collection = 0;  // copying each pass's records out of the job area
    double shutDown = 0;    // eEnd to the worker's exit
    double rebuild = 0;     // the rebuild's own work, alongside the passes
    double afterLastReply = 0;  // from the last conversion to the end: rest of the rebuild, coverage, pictures
    double coverage = 0;
    double pictures = 0;
    double total = 0;
    // The time the job waits for the worker.
    double workerShare() const { return setUp + carryOver + stores + conversion + shutDown; }
};

struct PlateReport {
    int number = 0;
    std::optional<int> mode;  // none: the install directory's plate list decides
    std::string source;       // file name, "page.pam (cyan)" or "built-in chart"
    std::uint32_t ink = 0;    // its colour in the preview
};

struct JobReport {
    std::string worker;
    std::string uid;
    Layout layout;
    bool builtInChart = false;
    std::string pageSource;  // --page: the file; empty otherwise
    std::string pageFormat;
    std::string halftone = "none";
    std::vector<PlateReport> plates;
    std::optional<std::filesystem::path> installDir;
    std::vector<PassRecord> passes;
    std::int64_t linesStored = 0;
    Timings timings;
    std::vector<PlateCoverage> coverage;
    std::optional<std::filesystem::path> log;
    std::filesystem::path out;  // as the user named it
    int pictureScale = 1;
    MemoryEstimate memory;
    std::optional<std::uint64_t> memoryLimit;
};

// job.json's text.
std::string reportJson(const JobReport& report);
// What is wrong with the print of a finished job: pixels printed with a drop
// value their ink does not give, or drops where the page has no ink. Empty
// when the records match the page.
std::string printMismatch(const JobReport& report);
// The summary on standard output.
void printSummary(const JobReport& report);

}  // namespace ovra::job
