#include "tools/ovraconv-job/JobRun.h"

#include <cstdio>

#include "platform/Interruption.h"
#include "platform/Paths.h"
#include "tools/joblib/Halftone.h"
#include "tools/joblib/WorkPool.h"
#include "tools/ovraconv-job/JobOutputs.h"
#include "tools/ovraconv-job/JobReport.h"
#include "tools/ovraconv-job/JobSetUp.h"
#include "tools/ovraconv-job/PrintSession.h"
#include "tools/ovraconv-job/Staging.h"

namespace ovra::job {

namespace {

void warnAboutPlates(const JobReport& report) {
    for (std::size_t i = 0; i < report.coverage.size(); ++i) {
        const PlateCoverage& c = report.coverage[i];
        if (c.inked > 0 && c.once == 0 && c.overlaps == 0) {
            std::fprintf(stderr,
                         "ovraconv-job: warning: plate %d printed none of its %lld inked pixels: the plate list "
                         "may give it no mode, or its mode no nozzle window at this resolution\n",
                         report.plates[i].number, static_cast<long long>(c.inked));
        }
    }
}

int verdict(const JobReport& report) {
    const std::string mismatch = printMismatch(report);
    if (!mismatch.empty()) {
        std::fprintf(stderr, "ovraconv-job: %s\n", mismatch.c_str());
        return kExitWrongPrint;
    }
    return kExitOk;
}

JobReport startReport(const JobOptions& options, const JobPlan& plan) {
    JobReport report;
    report.worker = platform::utf8Of(plan.program);
    report.layout = plan.layout;
    report.builtInChart = plan.readers.empty() && !options.given;
    if (options.given) {
        report.pageSource = options.given->name;
        report.pageFormat = options.given->format;
    } else if (options.page) {
        report.pageSource = plan.readers.front()->info().name;
        report.pageFormat = plan.readers.front()->info().format;
    }
    report.halftone = options.halftone == Halftone::Diffuse ? "diffuse" : "none";
    report.installDir = options.installDir;
    report.out = options.out;
    report.pictureScale = plan.pictures.scale;
    report.memory = plan.memory;
    report.memoryLimit = plan.memoryLimit;
    for (std::size_t i = 0; i < plan.plates.size(); ++i) {
        PlateReport plate;
        plate.number = plan.modes.numbers[i];
        if (!options.installDir) {
            plate.mode = plan.modes.modes[i];
        }
        plate.source = plan.plates[i].description;
        plate.ink = plan.plates[i].ink;
        report.plates.push_back(plate);
    }
    return report;
}

JobStaging stage(const JobOptions& options, const JobPlan& plan, const std::filesystem::path& out) {
    try {
        return JobStaging(options.installDir, plan.modes, options.debug,
                          options.debug ? std::optional<std::filesystem::path>(out) : std::nullopt);
    } catch (const std::runtime_error& e) {
        throw JobFailed(e.what());
    }
}

// job.json, written last of the outputs.
std::unique_ptr<JobFile> writeReportFile(Outputs& outputs, const JobReport& report) {
    std::unique_ptr<JobFile> json = outputs.create("job.json");
    try {
        const std::string text = reportJson(report);
        json->write(text.data(), text.size());
        json->finish();
    } catch (const std::runtime_error& e) {
        throw JobFailed(e.what());
    }
    return json;
}

// ---- The job, phase by phase ----

JobReport runChecked(const JobOptions& options, const RunHooks& hooks) {
    const auto started = Clock::now();
    const auto check = [&](const std::string& during) {
        if (hooks.check) {
            hooks.check(during);
        } else {
            checkInterruption(during);
        }
    };
    // Helpers for the driver's own work; the main thread keeps a processor.
    WorkPool pool(WorkPool::defaultSize(1), [] { platform::keepInterruptionsFromThisThread(); });

    // Set-up: everything that can refuse the job, before anything is made;
    // then the output folder, the pixels and the job's private folder.
    JobPlan plan = planJob(options, pool.size(), check);
    if (hooks.note) {
        for (const std::string& note : plan.notes) {
            hooks.note(note);
        }
    }
    JobReport report = startReport(options, plan);
    Outputs outputs(options.out);
    const std::filesystem::path out = std::filesystem::absolute(options.out);
    if (options.debug) {
        report.log = out / "Temp" / "OvraConvExe.log";
    }
    const auto readStart = Clock::now();
    std::vector<GrayImage> plates = readPlates(options, plan, pool);
    plan.readers.clear();
    report.timings.read = seconds(Clock::now() - readStart);
    if (options.halftone == Halftone::Diffuse) {
        const auto halftoneStart = Clock::now();
        pool.forEach(plates.size(), [&](std::size_t i) { diffuse(plates[i]); });
        report.timings.halftone = seconds(Clock::now() - halftoneStart);
    }
    check("while reading the page");
    outputs.clearEarlierOutputs(options.debug);
    if (hooks.beforeStaging) {
        hooks.beforeStaging();
    }
    JobStaging staging = stage(options, plan, out);

    // The pass loop, the rebuild and the pictures.
    std::vector<std::unique_ptr<JobFile>> pictures = printJob(options, plan, plates, outputs, pool, report, check, [&] {
        staging.workerHasRead();
        if (hooks.workerReady) {
            hooks.workerReady();
        }
    });

    // The report, and every file put in place together.
    report.timings.total = seconds(Clock::now() - started);
    const std::unique_ptr<JobFile> json = writeReportFile(outputs, report);
    check("before the outputs were put in place");
    std::vector<JobFile*> files = {&outputs.heads(), json.get()};
    for (const auto& picture : pictures) {
        files.push_back(picture.get());
    }
    outputs.commit(files);
    return report;
}

}  // namespace

std::string printMismatch(const JobReport& report) {
    std::int64_t wrong = 0;
    std::int64_t stray = 0;
    for (const PlateCoverage& c : report.coverage) {
        wrong += c.wrongLevel;
        stray += c.stray;
    }
    if (wrong == 0 && stray == 0) {
        return {};
    }
    return "the head data does not match the page: " + std::to_string(wrong) +
           " pixels printed with a drop value their ink level does not give, " + std::to_string(stray) +
           " drops where the page asks for none (magenta in passes.png)";
}

JobReport runJobToFolder(const JobOptions& options, const RunHooks& hooks) { return runChecked(options, hooks); }

int runJob(const JobOptions& options) {
    try {
        RunHooks hooks;
        hooks.note = [](const std::string& note) { std::fprintf(stderr, "ovraconv-job: note: %s\n", note.c_str()); };
        if (options.debug) {
            // Named as soon as the worker may write it.
            hooks.beforeStaging = [&] {
                std::printf("worker log: %s\n",
                            platform::utf8Of(std::filesystem::absolute(options.out) / "Temp" / "OvraConvExe.log")
                                .c_str());
                std::fflush(stdout);
            };
        }
        const JobReport report = runChecked(options, hooks);
        printSummary(report);
        warnAboutPlates(report);
        return verdict(report);
    } catch (const JobRefused& e) {
        std::fprintf(stderr, "ovraconv-job: %s\n", e.what());
        return kExitRefused;
    } catch (const JobInterrupted& e) {
        std::fprintf(stderr, "ovraconv-job: %s; the job's files were removed\n", e.what());
        return kExitInterruptedBase + e.number();
    } catch (const JobFailed& e) {
        std::fprintf(stderr, "ovraconv-job: job failed: %s\n", e.what());
        return kExitJobFailed;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "ovraconv-job: job failed: out of memory (give a lower --max-memory to have such a job "
                             "refused before it starts)\n");
        return kExitJobFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ovraconv-job: job failed: %s\n", e.what());
        return kExitJobFailed;
    }
}

}  // namespace ovra::job
