#pragma once
// What a finished job reports: the facts gathered while it ran, written as
// job.json and summed up on standard output.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/joblib/JobLayout.h"
#include "tools/joblib/PrintRebuild.h"

namespace ovra::job {

struct PassRecord {
    int parity = 0;
    std::int64_t bandStart = 0;
    std::int64_t linesStored = 0;
    PassStats stats;
};

struct Timings {
    double setUp = 0, carryOver = 0, stores = 0, conversion = 0, collection = 0, shutDown = 0, total = 0;
};

struct PlateReport {
    int number = 0;
    std::optional<int> mode;  // none: the install directory's plate list decides
    std::string source;       // file name, or "built-in chart"
};

struct JobReport {
    std::string worker;
    std::string uid;
    Layout layout;
    bool builtInChart = false;
    std::vector<PlateReport> plates;
    std::optional<std::filesystem::path> installDir;
    std::vector<PassRecord> passes;
    std::int64_t linesStored = 0;
    Timings timings;
    std::vector<PlateCoverage> coverage;
    std::optional<std::filesystem::path> log;
    std::filesystem::path out;  // as the user named it
};

// job.json's text.
std::string reportJson(const JobReport& report);
// The summary on standard output.
void printSummary(const JobReport& report);

}  // namespace ovra::job
