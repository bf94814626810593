#pragma once
// The set-up of a job: everything that can refuse it, decided before
// anything is made. The settings are checked against the page's shape, the
// inks, modes, layout and pictures chosen, the lines the job holds at once
// worked out, the memory weighed and the worker found.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/jobcore/JobSettings.h"
#include "tools/jobcore/Staging.h"
#include "tools/joblib/JobLayout.h"
#include "tools/joblib/MemoryEstimate.h"
#include "tools/joblib/Pictures.h"

namespace ovra::job {

struct PlateSource {
    std::string description;  // for the report
    std::uint32_t ink = 0;
};

struct JobPlan {
    std::string name;  // what the job prints, for messages: a file or "the built-in chart"
    int width = 0;
    int height = 0;
    std::vector<PlateSource> plates;
    PlateModes modes;
    Layout layout;
    PictureSizes pictures;
    // Scan lines the job holds at once: from the highest that a later pass
    // may still print to the last one the worker's band needs, two passes
    // ahead (so that the page is read and halftoned while the pass before is
    // rebuilt and its final rows are made).
    int windowLines = 0;
    // Rows of the print the rebuild holds: from the highest whose pictures
    // may still be under way to the lowest that the pass being rebuilt
    // reaches.
    int rebuildLines = 0;
    MemoryEstimate memory;
    std::optional<std::uint64_t> memoryLimit;
    std::string memoryLimitText;
    std::filesystem::path program;
    std::vector<std::string> notes;  // told once the job is accepted
};

// Throws JobRefused naming what is wrong. `helpers` is the size of the
// job's work pool, which the memory estimate counts.
JobPlan planJob(const JobSettings& settings, const PageShape& shape, unsigned helpers);

// The scan lines a job of this header must hold at once so that the worker
// is never kept waiting for a line while the rebuild is `lag` passes behind
// it, with picture rows of `scale` page rows each.
int linesHeld(const JobHeader& header, int passCount, int lag, int scale);

}  // namespace ovra::job
