#include "tools/ovraconv-job/JobRun.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

#include "sharedarea/Status.h"
#include "tools/joblib/JobLayout.h"
#include "tools/joblib/PrintRebuild.h"
#include "tools/joblib/Raster.h"
#include "tools/joblib/TestChart.h"
#include "tools/ovraconv-job/JobReport.h"
#include "tools/ovraconv-job/Staging.h"
#include "tools/ovraconv-job/WorkerDialogue.h"

namespace ovra::job {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

volatile std::sig_atomic_t g_Interrupted = 0;

extern "C" void onInterrupt(int) { g_Interrupted = 1; }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Plate {
    std::string source;  // file name, or "built-in chart"
    GrayImage image;
};

std::vector<Plate> loadPlates(const JobOptions& options) {
    std::vector<Plate> plates;
    if (options.plates.empty()) {
        if (options.chartPlates < 1 || options.chartPlates > kMaxPlates) {
            throw JobRefused("the chart has 1 to 14 plates (" + std::to_string(options.chartPlates) + " asked for)");
        }
        if (options.chartWidth < 1 || options.chartHeight < 1 || options.chartWidth > 65536 ||
            options.chartHeight > 65536) {
            throw JobRefused("the chart size " + std::to_string(options.chartWidth) + " x " +
                             std::to_string(options.chartHeight) + " is outside 1 to 65536 pixels a side");
        }
        for (int i = 0; i < options.chartPlates; ++i) {
            plates.push_back({"built-in chart", testChart(options.chartWidth, options.chartHeight, i)});
        }
        return plates;
    }
    if (options.plates.size() > kMaxPlates) {
        throw JobRefused("a job has at most 14 plates (" + std::to_string(options.plates.size()) + " given)");
    }
    for (const auto& path : options.plates) {
        try {
            plates.push_back({path.string(), readGrayImage(path)});
        } catch (const ImageError& e) {
            throw JobRefused(e.what());
        }
        const GrayImage& first = plates.front().image;
        const GrayImage& last = plates.back().image;
        if (last.width != first.width || last.height != first.height) {
            throw JobRefused("plate " + std::to_string(plates.size() - 1) + " (" + path.string() + ") is " +
                             std::to_string(last.width) + " x " + std::to_string(last.height) + " pixels, plate 0 (" +
                             plates.front().source + ") " + std::to_string(first.width) + " x " +
                             std::to_string(first.height) + ": every plate must have the same size");
        }
    }
    return plates;
}

std::vector<int> plateModes(const JobOptions& options, std::size_t plates) {
    std::vector<int> modes;
    if (options.modes.empty()) {
        modes.assign(plates, 3);
    } else if (options.modes.size() == 1) {
        modes.assign(plates, options.modes.front());
    } else if (options.modes.size() == plates) {
        modes = options.modes;
    } else {
        throw JobRefused("--mode is given " + std::to_string(options.modes.size()) + " times for " +
                         std::to_string(plates) + " plates: give it once for all plates or once per plate");
    }
    for (std::size_t i = 0; i < modes.size(); ++i) {
        if (modes[i] != 1 && modes[i] != 2) {
            continue;
        }
        if (options.resolution != 900000) {
            throw JobRefused("plate " + std::to_string(i) + ": mode " + std::to_string(modes[i]) +
                             " has no nozzle profile at resolution " + std::to_string(options.resolution) +
                             "; the worker would skip the plate and hand its profile to the next one");
        }
        std::cerr << "ovraconv-job: warning: plate " << i << " is in mode " << modes[i]
                  << ", which has no nozzle profile of its own at 900000; the worker decides what it prints\n";
    }
    return modes;
}

Geometry chooseGeometry(const JobOptions& options) {
    const auto preset = presetGeometry(options.resolution);
    if (!preset) {
        throw JobRefused("resolution " + std::to_string(options.resolution) +
                         " is not one of 600000, 900000, 1200000, 1500000");
    }
    Geometry g = *preset;
    g.interleave = options.interleave.value_or(g.interleave);
    g.nozzlePitch = options.nozzlePitch.value_or(g.nozzlePitch);
    g.passStep = options.passStep.value_or(g.passStep);
    // Without an offset of its own the head keeps nozzle 0 at the band start.
    g.lineOffset = options.lineOffset.value_or(-passDepth(g.resolution) * g.passStep);
    return g;
}

std::filesystem::path workerProgram(const JobOptions& options) {
    std::filesystem::path program;
    if (options.worker) {
        program = *options.worker;
    } else {
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            throw JobRefused("cannot find this program's own folder (/proc/self/exe): " + error.message() +
                             "; give the worker with --worker");
        }
        program = self.parent_path() / "OvraConvExe";
    }
    if (::access(program.c_str(), X_OK) != 0) {
        throw JobRefused("no worker program at " + program.string() +
                         (options.worker ? "" : " (build the OvraConvExe target, or give one with --worker)"));
    }
    return program;
}

// "pass 3 of 7, 4.1 passes/s, 1.0 s left" on one terminal line.
class Progress {
public:
    explicit Progress(bool enabled) : m_Enabled(enabled) {}
    ~Progress() { finish(); }

    void update(int done, int total) {
        if (!m_Enabled) {
            return;
        }
        const auto now = Clock::now();
        if (done < total && now - m_Shown < 100ms) {
            return;
        }
        m_Shown = now;
        const double elapsed = seconds(now - m_Start);
        const double rate = elapsed > 0 ? done / elapsed : 0.0;
        char line[160];
        if (rate > 0) {
            std::snprintf(line, sizeof line, "\rpass %d of %d, %.1f passes/s, %.1f s left\033[K", done, total, rate,
                          (total - done) / rate);
        } else {
            std::snprintf(line, sizeof line, "\rpass %d of %d\033[K", done, total);
        }
        std::fputs(line, stderr);
        std::fflush(stderr);
        m_Dirty = true;
    }

    void finish() {
        if (m_Dirty) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            m_Dirty = false;
        }
    }

private:
    bool m_Enabled;
    bool m_Dirty = false;
    Clock::time_point m_Start = Clock::now();
    Clock::time_point m_Shown{};
};

class ScopedSignals {
public:
    ScopedSignals() {
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_OldInt);
        sigaction(SIGTERM, &action, &m_OldTerm);
        g_Interrupted = 0;
    }
    ~ScopedSignals() {
        sigaction(SIGINT, &m_OldInt, nullptr);
        sigaction(SIGTERM, &m_OldTerm, nullptr);
    }

private:
    struct sigaction m_OldInt {};
    struct sigaction m_OldTerm {};
};

// ---- Set-up: everything decided before anything is made ----

struct JobPlan {
    std::vector<Plate> plates;
    PlateModes modes;
    Layout layout;
    std::filesystem::path program;
};

JobPlan planJob(const JobOptions& options) {
    if (options.installDir && (!options.modes.empty() || options.debug)) {
        throw JobRefused("--install-dir uses that installation's own plate list and settings: "
                         "--mode and --debug do not go with it");
    }
    if (options.installDir && !std::filesystem::is_directory(*options.installDir)) {
        throw JobRefused("--install-dir " + options.installDir->string() + " is not a folder");
    }
    if (!(options.replyTimeoutSeconds > 0)) {
        throw JobRefused("--timeout must be a positive number of seconds");
    }
    JobPlan plan;
    plan.plates = loadPlates(options);
    for (std::size_t i = 0; i < plan.plates.size(); ++i) {
        plan.modes.numbers.push_back(static_cast<int>(i));
    }
    plan.modes.modes =
        options.installDir ? std::vector<int>(plan.plates.size(), 0) : plateModes(options, plan.plates.size());

    LayoutRequest request;
    request.geometry = chooseGeometry(options);
    request.width = plan.plates.front().image.width;
    request.height = plan.plates.front().image.height;
    request.plateNumbers = plan.modes.numbers;
    request.bandBufferLines = options.bandBufferLines;
    try {
        plan.layout = deriveLayout(request);
    } catch (const LayoutError& e) {
        std::string text = "this job cannot run:";
        for (const auto& p : e.problems()) {
            text += "\n  - " + p;
        }
        throw JobRefused(text);
    }
    plan.program = workerProgram(options);
    return plan;
}

JobReport startReport(const JobOptions& options, const JobPlan& plan) {
    JobReport report;
    report.worker = plan.program.string();
    report.layout = plan.layout;
    report.builtInChart = options.plates.empty();
    report.installDir = options.installDir;
    report.out = options.out;
    for (std::size_t i = 0; i < plan.plates.size(); ++i) {
        PlateReport plate;
        plate.number = plan.modes.numbers[i];
        if (!options.installDir) {
            plate.mode = plan.modes.modes[i];
        }
        plate.source = plan.plates[i].source;
        report.plates.push_back(plate);
    }
    return report;
}

// A job that fails leaves no heads.bin that could pass for a whole one.
struct RemoveUnlessKept {
    std::filesystem::path path;
    bool keep = false;
    ~RemoveUnlessKept() {
        if (!keep) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
};

// The output folder made, and the outputs of an earlier run removed so that
// they cannot pass for this one's.
std::filesystem::path prepareOutput(const JobOptions& options, JobReport& report) {
    std::error_code error;
    std::filesystem::create_directories(options.out, error);
    if (error || !std::filesystem::is_directory(options.out)) {
        throw JobRefused("cannot make the output folder " + options.out.string() +
                         (error ? ": " + error.message() : ""));
    }
    const std::filesystem::path out = std::filesystem::absolute(options.out);
    for (const char* name : {"heads.bin", "job.json", "preview.png", "passes.png"}) {
        std::filesystem::remove(out / name, error);
    }
    if (options.debug) {
        report.log = out / "Temp" / "OvraConvExe.log";
        std::filesystem::remove(*report.log, error);
    }
    return out;
}

// ---- The pass loop: the dialogue with the worker ----

void runPasses(const JobOptions& options, const JobPlan& plan, WorkerSession& worker, std::ofstream& heads,
               PrintRebuild& rebuild, JobReport& report) {
    const JobHeader& header = plan.layout.header;
    const int passCount = plan.layout.passCount;
    Progress progress(!options.quiet && ::isatty(STDERR_FILENO) == 1);
    progress.update(0, passCount);
    BandTracker band(header);
    const std::vector<std::uint8_t> blank(static_cast<std::size_t>(header.m_LineLength), 0);
    std::vector<const std::uint8_t*> rows(plan.plates.size());
    Timings& timings = report.timings;
    for (int pass = 0; pass < passCount; ++pass) {
        const std::string onPass = "on pass " + std::to_string(pass);
        PassRecord record;
        record.parity = passParity(header, pass);

        auto t0 = Clock::now();
        worker.request(eCarryOverLine, eCarryOverLineDone, onPass);
        band.carryOver(pass);
        record.bandStart = band.bandStart();
        auto t1 = Clock::now();

        const std::int64_t toStore = band.linesToStore();
        for (std::int64_t i = 0; i < toStore; ++i) {
            const std::int64_t line = band.nextScanLine();
            const bool onPage = line >= 0 && line < header.m_TotalLines;
            for (std::size_t p = 0; p < plan.plates.size(); ++p) {
                rows[p] = onPage ? plan.plates[p].image.row(static_cast<int>(line)) : blank.data();
            }
            worker.putLine(rows, blank.size());
            const bool full = band.store();
            worker.request(eStoreScrLine, full ? eFullSetScrLine : eWaitScrLine,
                           "to the store of scan line " + std::to_string(line) + " " + onPass + " (" +
                               std::to_string(band.storedLines()) + " of the band's " +
                               std::to_string(band.neededLines()) + " lines)");
        }
        record.linesStored = toStore;
        report.linesStored += toStore;
        auto t2 = Clock::now();

        worker.request(eConvertAllPlate, eConvertAllPlateDone, onPass);
        auto t3 = Clock::now();

        const std::vector<std::uint8_t> output = worker.readOutput();
        heads.write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(output.size()));
        try {
            record.stats = rebuild.addPass(pass, output);
        } catch (const RecordError& e) {
            throw JobFailed(std::string("bad head data: ") + e.what());
        }
        auto t4 = Clock::now();

        timings.carryOver += seconds(t1 - t0);
        timings.stores += seconds(t2 - t1);
        timings.conversion += seconds(t3 - t2);
        timings.collection += seconds(t4 - t3);
        report.passes.push_back(record);
        progress.update(pass + 1, passCount);
    }
}

// ---- The report: files, summary and the verdict ----

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        throw JobFailed("cannot write " + path.string());
    }
}

int verdict(const JobReport& report) {
    std::int64_t wrong = 0;
    std::int64_t stray = 0;
    for (const PlateCoverage& c : report.coverage) {
        wrong += c.wrongLevel;
        stray += c.stray;
    }
    if (wrong != 0 || stray != 0) {
        std::fprintf(stderr,
                     "ovraconv-job: the head data does not match the page: %lld pixels printed with a drop value "
                     "their ink level does not give, %lld drops where the page asks for none (magenta in "
                     "passes.png)\n",
                     static_cast<long long>(wrong), static_cast<long long>(stray));
        return kExitWrongPrint;
    }
    return kExitOk;
}

int runJobChecked(const JobOptions& options) {
    const auto started = Clock::now();
    const JobPlan plan = planJob(options);
    JobReport report = startReport(options, plan);
    const std::filesystem::path out = prepareOutput(options, report);

    JobStaging staging(options.installDir, plan.modes, options.debug);
    setEnvironment("OVRACONV_OBJECT_DIR", staging.objectDirectory().string());
    setEnvironment("OVRACONV_REGISTRY_ROOT", staging.registryRoot().string());
    setEnvironment("XDG_DATA_HOME", options.debug ? out.string() : staging.dataHome().string());
    if (report.log) {
        std::printf("worker log: %s\n", report.log->c_str());
        std::fflush(stdout);
    }

    RemoveUnlessKept headsFile{out / "heads.bin"};
    std::ofstream heads(out / "heads.bin", std::ios::binary | std::ios::trunc);
    if (!heads) {
        throw JobFailed("cannot write " + (out / "heads.bin").string());
    }
    std::vector<const GrayImage*> images;
    for (const Plate& p : plan.plates) {
        images.push_back(&p.image);
    }
    PrintRebuild rebuild(plan.layout.header, images);

    ScopedSignals signals;
    report.uid = "job" + std::to_string(::getpid());
    const auto timeout = std::chrono::milliseconds(static_cast<std::int64_t>(options.replyTimeoutSeconds * 1000));
    WorkerSession worker(report.uid, plan.layout.header, plan.layout.mappingSize, timeout,
                         [] { return g_Interrupted != 0; });
    const auto setUpStart = Clock::now();
    worker.start(plan.program, ::getpid());
    report.timings.setUp = seconds(Clock::now() - setUpStart);

    runPasses(options, plan, worker, heads, rebuild, report);
    heads.close();
    if (!heads) {
        throw JobFailed("cannot write " + (out / "heads.bin").string());
    }
    const auto endStart = Clock::now();
    worker.end();
    report.timings.shutDown = seconds(Clock::now() - endStart);
    headsFile.keep = true;

    const auto collectStart = Clock::now();
    report.coverage = rebuild.coverage();
    writeGrayPng(out / "preview.png", rebuild.preview());
    writeRgbPng(out / "passes.png", rebuild.passMap());
    report.timings.collection += seconds(Clock::now() - collectStart);
    report.timings.total = seconds(Clock::now() - started);
    writeText(out / "job.json", reportJson(report));
    printSummary(report);
    return verdict(report);
}

}  // namespace

int runJob(const JobOptions& options) {
    try {
        return runJobChecked(options);
    } catch (const JobRefused& e) {
        std::fprintf(stderr, "ovraconv-job: %s\n", e.what());
        return kExitRefused;
    } catch (const JobFailed& e) {
        std::fprintf(stderr, "ovraconv-job: job failed: %s\n", e.what());
        return kExitJobFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ovraconv-job: job failed: %s\n", e.what());
        return kExitJobFailed;
    }
}

}  // namespace ovra::job
