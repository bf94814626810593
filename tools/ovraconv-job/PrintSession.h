#pragma once
// A job printed: the worker started, the passes fed to it one after
// another, and alongside them each pass's records written to heads.bin and
// rebuilt into the print, the coverage counted and the pictures written as
// the rows of the print become final.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/joblib/Raster.h"
#include "tools/joblib/WorkPool.h"
#include "tools/ovraconv-job/JobOutputs.h"
#include "tools/ovraconv-job/JobReport.h"
#include "tools/ovraconv-job/JobRun.h"
#include "tools/ovraconv-job/JobSetUp.h"

namespace ovra::job {

// Runs the job's passes through the worker and ends it; fills the report's
// uid, passes, timings and coverage. Returns the pictures, finished but not
// yet in place; heads.bin is finished in `outputs`. `check` is called
// between steps and throws to stop the job (JobInterrupted); `workerReady`
// is called once the worker has set the job up. Throws JobFailed or
// JobInterrupted.
std::vector<std::unique_ptr<JobFile>> printJob(const JobOptions& options, const JobPlan& plan,
                                               const std::vector<GrayImage>& plates, Outputs& outputs, WorkPool& pool,
                                               JobReport& report,
                                               const std::function<void(const std::string& during)>& check,
                                               const std::function<void()>& workerReady);

}  // namespace ovra::job
