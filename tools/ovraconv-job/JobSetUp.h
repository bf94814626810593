#pragma once
// The set-up of a job: everything that can refuse it, decided before
// anything is made. The options are checked, the images opened and their
// headers read, the inks, modes, layout and pictures chosen, the memory
// weighed and the worker found; the pixels are read only then.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/joblib/ImageReader.h"
#include "tools/joblib/JobLayout.h"
#include "tools/joblib/MemoryEstimate.h"
#include "tools/joblib/Pictures.h"
#include "tools/joblib/Raster.h"
#include "tools/joblib/WorkPool.h"
#include "tools/ovraconv-job/JobRun.h"
#include "tools/ovraconv-job/Staging.h"

namespace ovra::job {

struct PlateSource {
    std::string description;  // for the report
    std::uint32_t ink = 0;
};

struct JobPlan {
    // The images, opened and their headers read; their pixels come later.
    std::vector<std::unique_ptr<ImageReader>> readers;
    std::string name;  // what the job prints, for messages: a file or "the built-in chart"
    int width = 0;
    int height = 0;
    std::vector<PlateSource> plates;
    PlateModes modes;
    Layout layout;
    PictureSizes pictures;
    MemoryEstimate memory;
    std::optional<std::uint64_t> memoryLimit;
    std::string memoryLimitText;
    std::filesystem::path program;
    std::vector<std::string> notes;  // told once the job is accepted
};

// Throws JobRefused naming what is wrong. `helpers` is the size of the
// work pool, which the memory estimate counts; `check` is called while the
// page is read, and may throw to stop the run.
JobPlan planJob(const JobOptions& options, unsigned helpers,
                const std::function<void(const std::string& during)>& check);

// The plates' pixels, read (or drawn, or taken from the given page) once
// the job is known to fit.
std::vector<GrayImage> readPlates(const JobOptions& options, const JobPlan& plan, WorkPool& pool);

}  // namespace ovra::job
