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

#include "converter/HeadProfiles.h"
#include "parent/ParentJob.h"
#include "platform/Process.h"
#include "sharedarea/Status.h"
#include "tools/joblib/JobLayout.h"
#include "tools/joblib/PrintRebuild.h"
#include "tools/joblib/Raster.h"
#include "tools/joblib/TestChart.h"
#include "tools/ovraconv-job/Json.h"
#include "tools/ovraconv-job/Staging.h"

namespace ovra::job {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

volatile std::sig_atomic_t g_Interrupted = 0;

extern "C" void onInterrupt(int) { g_Interrupted = 1; }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string secondsText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", value);
    return text;
}

std::string statusText(std::int32_t code) {
    const char* name = nullptr;
    switch (code) {
        case eReady: name = "eReady"; break;
        case eCarryOverLine: name = "eCarryOverLine"; break;
        case eCarryOverLineDone: name = "eCarryOverLineDone"; break;
        case eStoreScrLine: name = "eStoreScrLine"; break;
        case eWaitScrLine: name = "eWaitScrLine"; break;
        case eFullSetScrLine: name = "eFullSetScrLine"; break;
        case eConvertAllPlate: name = "eConvertAllPlate"; break;
        case eConvertAllPlateDone: name = "eConvertAllPlateDone"; break;
        case eEnd: name = "eEnd"; break;
        case eAllocError: name = "eAllocError"; break;
        default: break;
    }
    return name != nullptr ? std::string(name) + " (" + std::to_string(code) + ")" : std::to_string(code);
}

std::string exitText(int status) {
    if (status > 128 && status < 160) {
        return "was killed by signal " + std::to_string(status - 128);
    }
    return "ended with exit status " + std::to_string(status);
}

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
    // The worker's own table says which modes have a profile at which resolution.
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const HeadProfileEntry* entry = findHeadProfile(options.resolution, modes[i]);
        if (entry == nullptr) {
            throw JobRefused("plate " + std::to_string(i) + ": mode " + std::to_string(modes[i]) +
                             " has no nozzle profile at resolution " + std::to_string(options.resolution) +
                             "; the worker would skip the plate and hand its profile to the next one");
        }
        if (entry->profile == nullptr) {
            std::cerr << "ovraconv-job: warning: plate " << i << " is in mode " << modes[i]
                      << ", which has no nozzle profile of its own at " << options.resolution
                      << "; the worker decides what it prints\n";
        }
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

// The dialogue in the status word, with a time-out on every reply and an
// eye on the worker process while waiting.
class WorkerLink {
public:
    WorkerLink(parent::JobArea& area, platform::ChildProcess& worker, std::chrono::milliseconds timeout)
        : m_Area(area), m_Worker(worker), m_Timeout(timeout) {}

    std::int32_t awaitChange(std::int32_t from, const std::string& what) {
        if (g_Interrupted != 0) {
            throw JobFailed("interrupted " + what);
        }
        const auto deadline = Clock::now() + m_Timeout;
        for (;;) {
            if (const auto reply = m_Area.waitForChange(from, 5ms)) {
                return *reply;
            }
            if (!m_Worker.running()) {
                const auto status = m_Worker.wait(0ms);
                // It may have answered just before it ended.
                const std::int32_t last = m_Area.readStatus();
                if (last != from) {
                    return last;
                }
                throw JobFailed("the worker " + exitText(status.value_or(-1)) + " " + what);
            }
            if (g_Interrupted != 0) {
                throw JobFailed("interrupted " + what);
            }
            if (Clock::now() >= deadline) {
                throw JobFailed("no reply from the worker within " + secondsText(m_Timeout.count() / 1000.0) +
                                " " + what + " (the status word still holds " + statusText(from) + ")");
            }
        }
    }

    void request(std::int32_t code, std::int32_t wanted, const std::string& what) {
        m_Area.writeStatus(code);
        const std::int32_t reply = awaitChange(code, what);
        if (reply != wanted) {
            throw JobFailed("the worker answered " + statusText(code) + " " + what + " with " + statusText(reply) +
                            " instead of " + statusText(wanted));
        }
    }

private:
    parent::JobArea& m_Area;
    platform::ChildProcess& m_Worker;
    std::chrono::milliseconds m_Timeout;
};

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

class HeldLock {
public:
    explicit HeldLock(platform::NamedLock& lock) : m_Lock(&lock) { m_Lock->take(); }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    void release() {
        if (m_Lock != nullptr) {
            m_Lock->giveBack();
            m_Lock = nullptr;
        }
    }

private:
    platform::NamedLock* m_Lock;
};

struct PassRecord {
    int parity = 0;
    std::int64_t bandStart = 0;
    std::int64_t linesStored = 0;
    PassStats stats;
};

struct Timings {
    double setUp = 0, carryOver = 0, stores = 0, conversion = 0, collection = 0, shutDown = 0, total = 0;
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

void writeReport(const std::filesystem::path& path, const JobOptions& options, const Layout& layout,
                 const std::vector<Plate>& plates, const PlateModes& modes, const std::string& worker,
                 const std::string& uid, const std::vector<PassRecord>& passes, const Timings& timings,
                 const std::vector<PlateCoverage>& coverage, std::int64_t linesStored,
                 const std::optional<std::filesystem::path>& log) {
    const JobHeader& h = layout.header;
    JsonWriter json;
    json.beginObject();
    json.value("tool", "ovraconv-job");
    json.value("worker", worker);
    json.value("uid", uid);
    json.beginObject("page").value("width", h.m_LineLength).value("height", h.m_TotalLines).endObject();
    json.beginArray("plates");
    for (std::size_t i = 0; i < plates.size(); ++i) {
        json.beginObject().value("position", static_cast<int>(i)).value("number", modes.numbers[i]);
        if (options.installDir) {
            json.null("mode");
        } else {
            json.value("mode", modes.modes[i]);
        }
        json.value("source", plates[i].source).endObject();
    }
    json.endArray();
    if (options.installDir) {
        json.value("installDir", options.installDir->string());
    }
    json.beginObject("geometry")
        .value("resolution", h.m_Resolution)
        .value("passDepth", passDepth(h.m_Resolution))
        .value("interleave", static_cast<int>(h.m_Interleave))
        .value("nozzlePitch", static_cast<int>(h.m_NozzlePitch))
        .value("passStep", static_cast<int>(h.m_PassStep))
        .value("lineOffset", h.m_LineOffset)
        .value("headLines", headLines(h))
        .value("passesPerCycle", passesPerCycle(h))
        .endObject();
    json.beginObject("header")
        .value("m_LineLength", h.m_LineLength)
        .value("m_TotalLines", h.m_TotalLines)
        .value("m_Resolution", h.m_Resolution)
        .value("m_ColumnCount", h.m_ColumnCount)
        .value("m_Interleave", static_cast<int>(h.m_Interleave))
        .value("m_NozzlePitch", static_cast<int>(h.m_NozzlePitch))
        .value("m_LineOffset", h.m_LineOffset)
        .value("m_PassStep", static_cast<int>(h.m_PassStep))
        .value("m_PlateCount", h.m_PlateCount)
        .value("m_BandBufferSize", std::int64_t{h.m_BandBufferSize})
        .value("m_PlateStride", h.m_PlateStride)
        .value("m_PlateMask", h.m_PlateMask)
        .value("m_OutputOffset", h.m_OutputOffset)
        .value("m_OutputSize", std::uint64_t{h.m_OutputSize})
        .endObject();
    json.value("mappingBytes", static_cast<std::uint64_t>(layout.mappingSize));
    json.value("passCount", static_cast<int>(passes.size()));
    json.value("recordsPerPlate", layout.recordsPerPlate);
    json.value("recordsPerPass", layout.recordsPerPlate * h.m_PlateCount);
    json.value("recordBytes", kRecordBytes);
    json.beginObject("headsFile")
        .value("name", "heads.bin")
        .value("order", "pass, then plate in plate order, then record; m_PlateStride bytes per plate")
        .value("bytes", static_cast<std::uint64_t>(passes.size()) * h.m_OutputSize)
        .endObject();
    json.value("scanLinesStored", linesStored);
    json.beginArray("passes");
    for (std::size_t s = 0; s < passes.size(); ++s) {
        const PassRecord& p = passes[s];
        json.beginObject()
            .value("pass", static_cast<int>(s))
            .value("columns", p.parity == 1 ? "odd" : "even")
            .value("bandStart", p.bandStart)
            .value("linesStored", p.linesStored)
            .value("inkedRecords", p.stats.inkedRecords)
            .value("drops", p.stats.drops)
            .endObject();
    }
    json.endArray();
    json.beginObject("timings")
        .value("workerSetUpSeconds", timings.setUp)
        .value("carryOverSeconds", timings.carryOver)
        .value("storeSeconds", timings.stores)
        .value("conversionSeconds", timings.conversion)
        .value("collectionSeconds", timings.collection)
        .value("shutDownSeconds", timings.shutDown)
        .value("totalSeconds", timings.total)
        .endObject();
    json.beginArray("coverage");
    for (std::size_t i = 0; i < coverage.size(); ++i) {
        const PlateCoverage& c = coverage[i];
        json.beginObject()
            .value("position", static_cast<int>(i))
            .value("number", modes.numbers[i])
            .value("inked", c.inked)
            .value("once", c.once)
            .value("gaps", c.gaps)
            .value("overlaps", c.overlaps)
            .value("faint", c.faint)
            .value("wrongLevel", c.wrongLevel)
            .value("stray", c.stray)
            .endObject();
    }
    json.endArray();
    if (log) {
        json.value("log", log->string());
    } else {
        json.null("log");
    }
    json.endObject();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << json.str();
    out.close();
    if (!out) {
        throw JobFailed("cannot write " + path.string());
    }
}

void printSummary(const JobOptions& options, const Layout& layout, const std::vector<Plate>& plates,
                  const PlateModes& modes, int passes, std::int64_t linesStored, const Timings& t,
                  const std::vector<PlateCoverage>& coverage, const std::filesystem::path& out) {
    const JobHeader& h = layout.header;
    std::printf("ovraconv-job: %d plate%s of %d x %d pixels (%s), resolution %u\n", h.m_PlateCount,
                h.m_PlateCount == 1 ? "" : "s", h.m_LineLength, h.m_TotalLines,
                options.plates.empty() ? "built-in chart" : "from files", h.m_Resolution);
    std::printf("  interleave %d, nozzle pitch %d, pass step %d, line offset %d (pass depth %d, head %lld lines)\n",
                h.m_Interleave, h.m_NozzlePitch, h.m_PassStep, h.m_LineOffset, passDepth(h.m_Resolution),
                static_cast<long long>(headLines(h)));
    std::printf("  %d passes, %d records per plate and pass, %lld scan lines stored\n", passes,
                layout.recordsPerPlate, static_cast<long long>(linesStored));
    std::printf("  %.3f s: worker set-up %.3f s, carry-over %.3f s, stores %.3f s, conversion %.3f s, "
                "records %.3f s, end %.3f s\n",
                t.total, t.setUp, t.carryOver, t.stores, t.conversion, t.collection, t.shutDown);
    std::printf("coverage of the inked pixels (ink level 64 and above):\n");
    std::printf("  %5s %5s %12s %12s %12s %12s\n", "plate", "mode", "inked", "once", "gaps", "overlaps");
    for (std::size_t i = 0; i < coverage.size(); ++i) {
        const PlateCoverage& c = coverage[i];
        const std::string mode = options.installDir ? "-" : std::to_string(modes.modes[i]);
        std::printf("  %5d %5s %12lld %12lld %12lld %12lld\n", modes.numbers[i], mode.c_str(),
                    static_cast<long long>(c.inked), static_cast<long long>(c.once), static_cast<long long>(c.gaps),
                    static_cast<long long>(c.overlaps));
    }
    std::printf("wrote %s: heads.bin (%d passes x %zu plates x %d records x %d bytes), job.json, preview.png, "
                "passes.png\n",
                out.string().c_str(), passes, plates.size(), layout.recordsPerPlate, kRecordBytes);
    std::printf("preview: %s\n", std::filesystem::absolute(out / "preview.png").string().c_str());
}

int runJobChecked(const JobOptions& options) {
    const auto started = Clock::now();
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
    const std::vector<Plate> plates = loadPlates(options);
    PlateModes modes;
    for (std::size_t i = 0; i < plates.size(); ++i) {
        modes.numbers.push_back(static_cast<int>(i));
    }
    modes.modes = options.installDir ? std::vector<int>(plates.size(), 0) : plateModes(options, plates.size());

    LayoutRequest request;
    request.geometry = chooseGeometry(options);
    request.width = plates.front().image.width;
    request.height = plates.front().image.height;
    request.plateNumbers = modes.numbers;
    request.bandBufferLines = options.bandBufferLines;
    Layout layout;
    try {
        layout = deriveLayout(request);
    } catch (const LayoutError& e) {
        std::string text = "this job cannot run:";
        for (const auto& p : e.problems()) {
            text += "\n  - " + p;
        }
        throw JobRefused(text);
    }
    const JobHeader& header = layout.header;
    const std::filesystem::path program = workerProgram(options);

    // Outputs of an earlier run must not pass for this one's.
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
    std::optional<std::filesystem::path> log;
    if (options.debug) {
        log = out / "Temp" / "OvraConvExe.log";
        std::filesystem::remove(*log, error);
    }

    JobStaging staging(options.installDir, modes, options.debug);
    setEnvironment("OVRACONV_OBJECT_DIR", staging.objectDirectory().string());
    setEnvironment("OVRACONV_REGISTRY_ROOT", staging.registryRoot().string());
    setEnvironment("XDG_DATA_HOME", options.debug ? out.string() : staging.dataHome().string());
    if (log) {
        std::printf("worker log: %s\n", log->c_str());
        std::fflush(stdout);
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
    } headsFile{out / "heads.bin"};
    std::ofstream heads(out / "heads.bin", std::ios::binary | std::ios::trunc);
    if (!heads) {
        throw JobFailed("cannot write " + (out / "heads.bin").string());
    }
    std::vector<const GrayImage*> images;
    for (const Plate& p : plates) {
        images.push_back(&p.image);
    }
    PrintRebuild rebuild(header, images);

    ScopedSignals signals;
    Timings timings;
    const std::string uid = parent::uniqueUid("job");
    parent::JobArea area(uid, layout.mappingSize);
    area.writeHeader(header);
    auto setUpStart = Clock::now();
    platform::ChildProcess worker = parent::startWorker(program.string(), platform::currentProcessId(), uid);
    WorkerLink link(area, worker, std::chrono::milliseconds(static_cast<std::int64_t>(options.replyTimeoutSeconds * 1000)));

    const std::int32_t ready = link.awaitChange(0, "while setting up the job");
    if (ready == eAllocError) {
        throw JobFailed("the worker cannot allocate its buffers (eAllocError): " + std::to_string(header.m_PlateCount) +
                        " band buffers of " + std::to_string(header.m_BandBufferSize) + " bytes");
    }
    if (ready != eReady) {
        throw JobFailed("the worker set up the job with " + statusText(ready) + " instead of " + statusText(eReady));
    }
    timings.setUp = seconds(Clock::now() - setUpStart);

    const int passCount = layout.passCount;
    const bool showProgress = !options.quiet && ::isatty(STDERR_FILENO) == 1;
    Progress progress(showProgress);
    progress.update(0, passCount);
    BandTracker band(header);
    const std::vector<std::uint8_t> blank(static_cast<std::size_t>(header.m_LineLength), 0);
    std::vector<PassRecord> passes;
    std::int64_t linesStored = 0;
    for (int pass = 0; pass < passCount; ++pass) {
        const std::string onPass = "on pass " + std::to_string(pass);
        PassRecord record;
        record.parity = passParity(header, pass);

        auto t0 = Clock::now();
        link.request(eCarryOverLine, eCarryOverLineDone, onPass);
        band.carryOver(pass);
        record.bandStart = band.bandStart();
        auto t1 = Clock::now();

        const std::int64_t toStore = band.linesToStore();
        for (std::int64_t i = 0; i < toStore; ++i) {
            const std::int64_t line = band.nextScanLine();
            // One hold of the lock for the line of every plate; the writes
            // below only count their takes.
            HeldLock hold(area.lock());
            for (std::size_t p = 0; p < plates.size(); ++p) {
                const bool onPage = line >= 0 && line < header.m_TotalLines;
                const std::uint8_t* row = onPage ? plates[p].image.row(static_cast<int>(line)) : blank.data();
                area.writeLine(static_cast<int>(p), std::span<const std::uint8_t>(row, blank.size()));
            }
            hold.release();
            const bool full = band.store();
            link.request(eStoreScrLine, full ? eFullSetScrLine : eWaitScrLine,
                         "to the store of scan line " + std::to_string(line) + " " + onPass + " (" +
                             std::to_string(band.storedLines()) + " of the band's " +
                             std::to_string(band.neededLines()) + " lines)");
        }
        record.linesStored = toStore;
        linesStored += toStore;
        auto t2 = Clock::now();

        link.request(eConvertAllPlate, eConvertAllPlateDone, onPass);
        auto t3 = Clock::now();

        const std::vector<std::uint8_t> output = area.readOutput(header.m_OutputSize);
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
        passes.push_back(record);
        progress.update(pass + 1, passCount);
    }
    progress.finish();
    heads.close();
    if (!heads) {
        throw JobFailed("cannot write " + (out / "heads.bin").string());
    }

    auto endStart = Clock::now();
    area.writeStatus(eEnd);
    const auto status = worker.wait(std::chrono::milliseconds(static_cast<std::int64_t>(options.replyTimeoutSeconds * 1000)));
    if (!status) {
        throw JobFailed("the worker did not end within " + secondsText(options.replyTimeoutSeconds) + " of eEnd");
    }
    if (*status != 0) {
        throw JobFailed("the worker " + exitText(*status) + " after eEnd");
    }
    timings.shutDown = seconds(Clock::now() - endStart);
    headsFile.keep = true;
    area.remove();

    auto collectStart = Clock::now();
    const std::vector<PlateCoverage> coverage = rebuild.coverage();
    writeGrayPng(out / "preview.png", rebuild.preview());
    writeRgbPng(out / "passes.png", rebuild.passMap());
    timings.collection += seconds(Clock::now() - collectStart);
    timings.total = seconds(Clock::now() - started);
    writeReport(out / "job.json", options, layout, plates, modes, program.string(), uid, passes, timings, coverage,
                linesStored, log);
    printSummary(options, layout, plates, modes, passCount, linesStored, timings, coverage, options.out);

    std::int64_t wrong = 0;
    std::int64_t stray = 0;
    for (const PlateCoverage& c : coverage) {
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
