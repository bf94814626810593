#include "tools/ovraconv-job/JobRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "sharedarea/Status.h"
#include "tools/joblib/ImageReader.h"
#include "tools/joblib/JobLayout.h"
#include "tools/joblib/MemoryEstimate.h"
#include "tools/joblib/Pictures.h"
#include "tools/joblib/PngWriter.h"
#include "tools/joblib/PrintRebuild.h"
#include "tools/joblib/RowGate.h"
#include "tools/joblib/TestChart.h"
#include "tools/joblib/WorkPool.h"
#include "tools/ovraconv-job/JobReport.h"
#include "tools/ovraconv-job/OsFacilities.h"
#include "tools/ovraconv-job/Staging.h"
#include "tools/ovraconv-job/WorkerDialogue.h"

namespace ovra::job {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Ends the run at once when a signal has interrupted it.
void checkInterruption(const std::string& during) {
    if (const int signal = os::interruption()) {
        throw JobInterrupted(signal, "interrupted by " + os::signalName(signal) + " " + during);
    }
}

// A reply time-out of any size: infinity and values past a few decades
// mean no time-out at all, rather than an overflow of the clock.
std::chrono::milliseconds timeoutOf(double seconds) {
    constexpr double kLongest = 1e9;  // about 31 years
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(std::min(seconds, kLongest) * 1000.0)));
}

// A job identifier no other job on the machine uses: the process id keeps
// it apart from running jobs, the random part from objects an earlier job
// of a recycled process id may have left behind.
std::string jobUid() {
    std::random_device random;
    std::ostringstream uid;
    uid << "job" << os::processId() << '_' << std::hex << random();
    return uid.str();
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

// ---- Set-up: options, images, geometry, memory; nothing is made yet ----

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

void checkOptions(const JobOptions& options) {
    const bool chartOption = options.chartPlates || options.chartWidth || options.chartHeight;
    if (options.page && !options.plates.empty()) {
        throw JobRefused("--page and --plate do not go together: a job prints one page, given either as a colour "
                         "page or as one file per plate");
    }
    if (chartOption && (options.page || !options.plates.empty())) {
        throw JobRefused(std::string("--chart-plates, --chart-width and --chart-height shape the built-in chart; "
                                     "they do not go with --") +
                         (options.page ? "page" : "plate"));
    }
    const int stdinUses = (options.page == "-" ? 1 : 0) +
                          static_cast<int>(std::count(options.plates.begin(), options.plates.end(), "-"));
    if (stdinUses > 1) {
        throw JobRefused("standard input (\"-\") can be read only once");
    }
    if (options.installDir && (!options.modes.empty() || options.debug)) {
        throw JobRefused("--install-dir uses that installation's own plate list and settings: "
                         "--mode and --debug do not go with it");
    }
    if (options.installDir) {
        std::error_code error;
        if (!std::filesystem::is_directory(*options.installDir, error)) {
            throw JobRefused("--install-dir " + options.installDir->string() + " is not a folder");
        }
        const auto plateList = *options.installDir / "Setting" / "BlkList.xml";
        if (!std::filesystem::is_regular_file(plateList, error)) {
            throw JobRefused("--install-dir " + options.installDir->string() + " has no plate list " +
                             plateList.string() + ": the worker would give no plate a mode and print nothing");
        }
    }
    if (!(options.replyTimeoutSeconds > 0)) {
        throw JobRefused("--timeout must be a positive number of seconds (inf: no time-out)");
    }
    if (options.previewScale && *options.previewScale < 1) {
        throw JobRefused("--preview-scale must be at least 1 (" + std::to_string(*options.previewScale) + " given)");
    }
}

// Opens the images and reads their headers: the page's size and plates,
// known before any pixel is read.
void openImages(const JobOptions& options, const ReadOptions& reading, JobPlan& plan) {
    auto open = [&](const std::string& name, ImageUse use) {
        try {
            return ImageReader::open(name, use, reading);
        } catch (const ImageError& e) {
            throw JobRefused(e.what());
        }
    };
    if (options.page) {
        plan.readers.push_back(open(*options.page, ImageUse::Page));
        const ImageInfo& info = plan.readers.front()->info();
        plan.name = info.name;
        plan.width = info.width;
        plan.height = info.height;
        static const char* const kChannels[] = {"cyan", "magenta", "yellow", "black"};
        const bool gray = info.plates() == 1;
        for (int i = 0; i < info.plates(); ++i) {
            const std::string part = gray ? "ink of the grey" : kChannels[i];
            plan.plates.push_back({info.name + " (" + part + ")", gray ? defaultInk(3) : defaultInk(i)});
        }
        return;
    }
    if (options.plates.empty()) {
        const int plates = options.chartPlates.value_or(kDefaultChartPlates);
        const int width = options.chartWidth.value_or(kDefaultChartWidth);
        const int height = options.chartHeight.value_or(kDefaultChartHeight);
        if (plates < 1 || plates > kMaxPlates) {
            throw JobRefused("the chart has 1 to 14 plates (" + std::to_string(plates) + " asked for)");
        }
        if (width < 1 || height < 1 || width > kMaxChartSide || height > kMaxChartSide) {
            throw JobRefused("the chart size " + std::to_string(width) + " x " + std::to_string(height) +
                             " is outside 1 to " + std::to_string(kMaxChartSide) + " pixels a side");
        }
        plan.name = "the built-in chart";
        plan.width = width;
        plan.height = height;
        for (int i = 0; i < plates; ++i) {
            plan.plates.push_back({"built-in chart", defaultInk(i)});
        }
        return;
    }
    if (options.plates.size() > static_cast<std::size_t>(kMaxPlates)) {
        throw JobRefused("a job has at most 14 plates (" + std::to_string(options.plates.size()) + " given)");
    }
    for (const std::string& name : options.plates) {
        plan.readers.push_back(open(name, ImageUse::Plate));
        const ImageInfo& info = plan.readers.back()->info();
        const ImageInfo& first = plan.readers.front()->info();
        if (info.width != first.width || info.height != first.height) {
            throw JobRefused("plate " + std::to_string(plan.readers.size() - 1) + " (" + info.name + ") is " +
                             std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels, plate 0 (" +
                             first.name + ") " + std::to_string(first.width) + " x " + std::to_string(first.height) +
                             ": every plate must have the same size");
        }
        plan.plates.push_back({info.name, defaultInk(static_cast<int>(plan.plates.size()))});
    }
    plan.name = plan.readers.front()->info().name;
    plan.width = plan.readers.front()->info().width;
    plan.height = plan.readers.front()->info().height;
}

void chooseInks(const JobOptions& options, JobPlan& plan) {
    std::vector<std::string> inks;
    for (const std::string& given : options.inks) {
        std::stringstream list(given);
        std::string one;
        while (std::getline(list, one, ',')) {
            const auto first = one.find_first_not_of(" \t");
            const auto last = one.find_last_not_of(" \t");
            inks.push_back(first == std::string::npos ? std::string() : one.substr(first, last - first + 1));
        }
    }
    if (inks.empty()) {
        return;
    }
    if (inks.size() != plan.plates.size()) {
        throw JobRefused("--inks names " + std::to_string(inks.size()) + " ink" + (inks.size() == 1 ? "" : "s") +
                         " for " + std::to_string(plan.plates.size()) + " plate" +
                         (plan.plates.size() == 1 ? "" : "s") + ": give one per plate, in plate order");
    }
    for (std::size_t i = 0; i < inks.size(); ++i) {
        const auto ink = parseInk(inks[i]);
        if (!ink) {
            throw JobRefused("--inks: \"" + inks[i] + "\" is no ink; use #RRGGBB or one of " + inkNames());
        }
        plan.plates[i].ink = *ink;
    }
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
        std::fprintf(stderr,
                     "ovraconv-job: warning: plate %zu is in mode %d, which has no nozzle profile of its own at "
                     "900000; the worker decides what it prints\n",
                     i, modes[i]);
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

void chooseLayout(const JobOptions& options, JobPlan& plan) {
    for (std::size_t i = 0; i < plan.plates.size(); ++i) {
        plan.modes.numbers.push_back(static_cast<int>(i));
    }
    plan.modes.modes =
        options.installDir ? std::vector<int>(plan.plates.size(), 0) : plateModes(options, plan.plates.size());
    LayoutRequest request;
    request.geometry = chooseGeometry(options);
    request.width = plan.width;
    request.height = plan.height;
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
}

// The pictures at a pixel per page pixel, unless that is more than PNG
// readers take or the user asks for less.
void choosePictures(const JobOptions& options, JobPlan& plan) {
    const int plates = static_cast<int>(plan.plates.size());
    const int fitting = smallestFittingScale(plan.width, plan.height, plates);
    const int scale = options.previewScale.value_or(fitting);
    plan.pictures = pictureSizes(plan.width, plan.height, plates, scale);
    if (!picturesFit(plan.pictures)) {
        throw JobRefused("--preview-scale " + std::to_string(scale) + " makes pictures of " +
                         std::to_string(plan.pictures.sideWidth) + " x " + std::to_string(plan.pictures.height) +
                         " pixels, more than PNG readers take (" + std::to_string(kPngReaderLimit) +
                         " a side); --preview-scale " + std::to_string(fitting) + " is the least that fits");
    }
    if (!options.previewScale && scale > 1) {
        const PictureSizes full = pictureSizes(plan.width, plan.height, plates, 1);
        plan.notes.push_back("the pictures are reduced by " + std::to_string(scale) + " (one picture pixel per " +
                             std::to_string(scale) + " x " + std::to_string(scale) +
                             " page pixels): at full size plates.png would be " + std::to_string(full.sideWidth) +
                             " x " + std::to_string(full.height) + " pixels, more than PNG readers take (" +
                             std::to_string(kPngReaderLimit) + " a side)");
    }
}

// The memory the job will take, from its sizes alone, against what the
// machine has and what the user allows.
void estimateMemory(const JobOptions& options, unsigned helpers, JobPlan& plan) {
    const JobHeader& h = plan.layout.header;
    const std::uint64_t pixels = std::uint64_t{static_cast<std::uint32_t>(plan.width)} * static_cast<std::uint32_t>(plan.height);
    const std::uint64_t plates = plan.plates.size();
    std::uint64_t reading = 0;
    for (const auto& reader : plan.readers) {
        reading = std::max(reading, reader->info().readerBytes);
    }
    const std::uint64_t sideRow = std::uint64_t{static_cast<std::uint32_t>(plan.pictures.sideWidth)} * 3 + 1;
    const std::uint64_t strip = std::max<std::uint64_t>(256 * 1024, sideRow);
    MemoryEstimate& m = plan.memory;
    m.add("plates", pixels * plates);
    m.add("image reading", reading);
    m.add("print rebuild", pixels * plates * static_cast<std::uint64_t>(PrintRebuild::bytesPerPixel(h)));
    m.add("records in flight", 4 * h.m_OutputSize);
    m.add("job area", plan.layout.mappingSize);
    m.add("pictures", (helpers + 2) * 3 * strip);
    m.add("worker's band buffers",
          plates * std::min<std::uint64_t>(static_cast<std::uint64_t>(h.m_BandBufferSize), pixels));

    const auto available = os::availableMemory();
    if (options.maxMemory && (!available || *options.maxMemory <= *available)) {
        plan.memoryLimit = options.maxMemory;
        plan.memoryLimitText = "the --max-memory limit of " + sizeText(*options.maxMemory);
    } else if (available) {
        plan.memoryLimit = available;
        plan.memoryLimitText = "the " + sizeText(*available) + " of memory available";
    }
    if (plan.memoryLimit && m.total() > *plan.memoryLimit) {
        throw JobRefused(plan.name + ": a page of " + std::to_string(plan.width) + " x " +
                         std::to_string(plan.height) + " pixels and " + std::to_string(plates) + " plate" +
                         (plates == 1 ? "" : "s") + " needs about " + m.describe() + ", more than " +
                         plan.memoryLimitText);
    }
}

std::filesystem::path workerProgram(const JobOptions& options) {
    std::filesystem::path program;
    if (options.worker) {
        program = *options.worker;
    } else {
        const auto self = os::ownProgram();
        if (!self) {
            throw JobRefused("cannot find this program's own folder; give the worker with --worker");
        }
        program = self->parent_path() / "OvraConvExe";
    }
    if (!os::isExecutableFile(program)) {
        throw JobRefused("no worker program at " + program.string() +
                         (options.worker ? "" : " (build the OvraConvExe target, or give one with --worker)"));
    }
    return program;
}

JobPlan planJob(const JobOptions& options, unsigned helpers) {
    checkOptions(options);
    JobPlan plan;
    ReadOptions reading;
    reading.poll = [] { checkInterruption("while reading the page"); };
    if (options.maxMemory) {
        reading.streamLimit = *options.maxMemory;
    } else if (const auto available = os::availableMemory()) {
        reading.streamLimit = *available;
    }
    openImages(options, reading, plan);
    chooseInks(options, plan);
    chooseLayout(options, plan);
    choosePictures(options, plan);
    estimateMemory(options, helpers, plan);
    plan.program = workerProgram(options);
    return plan;
}

// The plates' pixels, read (or drawn) only now that the job is known to
// fit; plate files are read side by side.
std::vector<GrayImage> readPlates(const JobPlan& plan, WorkPool& pool) {
    std::vector<GrayImage> plates;
    if (plan.readers.empty()) {
        for (std::size_t i = 0; i < plan.plates.size(); ++i) {
            plates.push_back(testChart(plan.width, plan.height, static_cast<int>(i)));
        }
        return plates;
    }
    std::vector<std::vector<GrayImage>> read(plan.readers.size());
    try {
        pool.forEach(plan.readers.size(), [&](std::size_t i) { read[i] = plan.readers[i]->read(); });
    } catch (const ImageError& e) {
        throw JobRefused(e.what());
    }
    for (auto& planes : read) {
        for (GrayImage& plane : planes) {
            plates.push_back(std::move(plane));
        }
    }
    return plates;
}

// ---- The outputs: files of the locked output folder ----

class Outputs {
public:
    static constexpr const char* kNames[] = {"heads.bin", "job.json", "preview.png", "plates.png", "passes.png"};

    Outputs(const std::filesystem::path& folder, bool debug) : m_Folder(lockFolder(folder)) {
        // Outputs of an earlier run must not pass for this one's.
        for (const char* name : kNames) {
            m_Folder.remove(name);
        }
        if (debug) {
            m_Folder.remove("Temp/OvraConvExe.log");
        }
        m_Folder.removeStaleTemporaries();
        // A folder that takes no file is a refusal: no worker has started.
        try {
            m_Heads = std::make_unique<os::OutputFile>(m_Folder, "heads.bin");
        } catch (const std::runtime_error& e) {
            throw JobRefused(e.what());
        }
    }

    os::OutputFolder& folder() { return m_Folder; }
    os::OutputFile& heads() { return *m_Heads; }

    std::unique_ptr<os::OutputFile> create(const std::string& name) {
        try {
            return std::make_unique<os::OutputFile>(m_Folder, name);
        } catch (const std::runtime_error& e) {
            throw JobFailed(e.what());
        }
    }

    // Puts every finished file in place, or none.
    void commit(std::vector<os::OutputFile*> files) {
        std::vector<os::OutputFile*> done;
        try {
            for (os::OutputFile* file : files) {
                file->commit();
                done.push_back(file);
            }
        } catch (const std::runtime_error& e) {
            for (os::OutputFile* file : done) {
                file->withdraw();
            }
            throw JobFailed(e.what());
        }
    }

private:
    static os::OutputFolder lockFolder(const std::filesystem::path& folder);
    os::OutputFolder m_Folder;
    std::unique_ptr<os::OutputFile> m_Heads;
};

os::OutputFolder Outputs::lockFolder(const std::filesystem::path& folder) {
    try {
        return os::OutputFolder(folder);
    } catch (const std::runtime_error& e) {
        throw JobRefused(e.what());
    }
}

// ---- The records of each pass: to heads.bin and the rebuild, on a thread
// of their own, while the worker goes on with the next pass ----

class RecordCollector {
public:
    // `passDone` hears of every pass rebuilt, on the collector's thread.
    RecordCollector(os::OutputFile& heads, PrintRebuild& rebuild, std::function<void(int)> passDone)
        : m_Heads(heads), m_Rebuild(rebuild), m_PassDone(std::move(passDone)) {
        m_Thread = std::thread([this] { serve(); });
    }
    ~RecordCollector() {
        {
            std::lock_guard lock(m_Mutex);
            m_Closed = true;
        }
        m_Changed.notify_all();
        m_Thread.join();
    }
    RecordCollector(const RecordCollector&) = delete;
    RecordCollector& operator=(const RecordCollector&) = delete;

    // Hands a pass's output region over; waits while two are queued.
    void push(int pass, std::vector<std::uint8_t> output) {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait(lock, [this] { return m_Queue.size() < 2 || m_Error; });
        rethrow();
        m_Queue.push_back({pass, std::move(output)});
        m_Changed.notify_all();
    }

    // Throws what went wrong in the collector so far.
    void check() {
        std::lock_guard lock(m_Mutex);
        rethrow();
    }

    // Waits until every pass handed over is done; the per-pass figures.
    std::vector<PassStats> finish() {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait(lock, [this] { return (m_Queue.empty() && !m_Busy) || m_Error; });
        rethrow();
        return m_Stats;
    }

    double busySeconds() const { return m_BusySeconds; }

private:
    struct Item {
        int pass = 0;
        std::vector<std::uint8_t> output;
    };

    void rethrow() {
        if (m_Error) {
            std::rethrow_exception(m_Error);
        }
    }

    void serve() {
        os::keepInterruptionsFromThisThread();
        for (;;) {
            Item item;
            {
                std::unique_lock lock(m_Mutex);
                m_Changed.wait(lock, [this] { return m_Closed || !m_Queue.empty(); });
                if (m_Queue.empty() || m_Error) {
                    return;
                }
                item = std::move(m_Queue.front());
                m_Queue.pop_front();
                m_Busy = true;
            }
            const auto start = Clock::now();
            std::exception_ptr error;
            PassStats stats;
            try {
                m_Heads.write(item.output.data(), item.output.size());
                stats = m_Rebuild.addPass(item.pass, item.output);
                m_PassDone(item.pass);
            } catch (const RecordError& e) {
                error = std::make_exception_ptr(JobFailed(std::string("bad head data: ") + e.what()));
            } catch (const std::runtime_error& e) {
                error = std::make_exception_ptr(JobFailed(e.what()));
            } catch (...) {
                error = std::current_exception();
            }
            m_BusySeconds += seconds(Clock::now() - start);
            {
                std::lock_guard lock(m_Mutex);
                m_Busy = false;
                if (error) {
                    m_Error = error;
                } else {
                    m_Stats.push_back(stats);
                }
            }
            m_Changed.notify_all();
        }
    }

    os::OutputFile& m_Heads;
    PrintRebuild& m_Rebuild;
    std::function<void(int)> m_PassDone;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<Item> m_Queue;
    std::vector<PassStats> m_Stats;
    std::exception_ptr m_Error;
    bool m_Busy = false;
    bool m_Closed = false;
    double m_BusySeconds = 0;
    std::thread m_Thread;
};

// ---- The pass loop: the dialogue with the worker ----

void runPasses(const JobOptions& options, const JobPlan& plan, const std::vector<GrayImage>& plates,
               WorkerSession& worker, RecordCollector& collector, const std::function<void()>& afterPass,
               JobReport& report) {
    const JobHeader& header = plan.layout.header;
    const int passCount = plan.layout.passCount;
    Progress progress(!options.quiet && os::standardErrorIsTerminal());
    progress.update(0, passCount);
    BandTracker band(header);
    std::vector<const std::uint8_t*> rows(plates.size());
    const std::size_t lineLength = static_cast<std::size_t>(header.m_LineLength);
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

        // Lines past the page are never sampled: the band is converted as
        // far as the page goes.
        const std::int64_t toStore = band.linesToStoreOnPage();
        for (std::int64_t i = 0; i < toStore; ++i) {
            const auto line = static_cast<int>(band.nextScanLine());
            for (std::size_t p = 0; p < plates.size(); ++p) {
                rows[p] = plates[p].row(line);
            }
            worker.putLine(rows, lineLength);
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

        collector.push(pass, worker.readOutput());
        auto t4 = Clock::now();

        timings.carryOver += seconds(t1 - t0);
        timings.stores += seconds(t2 - t1);
        timings.conversion += seconds(t3 - t2);
        timings.collection += seconds(t4 - t3);
        report.passes.push_back(record);
        afterPass();
        progress.update(pass + 1, passCount);
    }
}

// ---- The report's pieces ----

// The rows that no later pass can reach, followed pass by pass: their
// coverage is counted and the pictures may take them at once.
class FinalRows {
public:
    FinalRows(const PrintRebuild& rebuild, RowGate& gate)
        : m_Rebuild(rebuild), m_Gate(gate), m_Coverage(static_cast<std::size_t>(rebuild.plates())) {}

    // Pass `pass` is rebuilt (on the collector's thread).
    void passDone(int pass) { reach(m_Rebuild.finalRowsAfter(pass)); }
    // Every pass is rebuilt.
    void allDone() { reach(m_Rebuild.header().m_TotalLines); }

    std::vector<PlateCoverage> coverage() const {
        std::vector<PlateCoverage> all = m_Coverage;
        for (std::size_t plate = 0; plate < all.size(); ++plate) {
            all[plate].wrongLevel += m_Rebuild.conflicts(static_cast<int>(plate));
        }
        return all;
    }
    double seconds() const { return m_Seconds; }

private:
    void reach(int rows) {
        if (rows <= m_Rows) {
            return;
        }
        const auto start = Clock::now();
        const std::vector<PlateCoverage> part = m_Rebuild.coverage(m_Rows, rows);
        for (std::size_t plate = 0; plate < part.size(); ++plate) {
            PlateCoverage& c = m_Coverage[plate];
            c.inked += part[plate].inked;
            c.once += part[plate].once;
            c.gaps += part[plate].gaps;
            c.overlaps += part[plate].overlaps;
            c.faint += part[plate].faint;
            c.wrongLevel += part[plate].wrongLevel;
            c.stray += part[plate].stray;
        }
        m_Seconds += ovra::job::seconds(Clock::now() - start);
        m_Rows = rows;
        m_Gate.advance(rows);
    }

    const PrintRebuild& m_Rebuild;
    RowGate& m_Gate;
    std::vector<PlateCoverage> m_Coverage;
    int m_Rows = 0;
    double m_Seconds = 0;
};

// preview.png, plates.png and passes.png, each written on a thread of its
// own as the rows of the print become final.
class PictureWriters {
public:
    PictureWriters(Outputs& outputs, const Pictures& pictures, WorkPool& pool, RowGate& gate)
        : m_Gate(gate) {
        const struct {
            const char* name;
            PngFormat format;
            void (Pictures::*row)(int, std::uint8_t*) const;
        } kinds[] = {{"preview.png", pictures.previewFormat(), &Pictures::previewRow},
                     {"plates.png", pictures.platesFormat(), &Pictures::platesRow},
                     {"passes.png", pictures.passesFormat(), &Pictures::passesRow}};
        for (const auto& kind : kinds) {
            m_Files.push_back(outputs.create(kind.name));
        }
        for (std::size_t i = 0; i < m_Files.size(); ++i) {
            const auto& kind = kinds[i];
            m_Threads.emplace_back([this, i, &pool, &pictures, &gate, name = std::string(kind.name),
                                    format = kind.format, row = kind.row, folder = outputs.folder().path()] {
                os::keepInterruptionsFromThisThread();
                try {
                    writePng(
                        *m_Files[i], format, [&](int y, std::uint8_t* out) { (pictures.*row)(y, out); }, pool,
                        [&] { checkInterruption("while writing " + name); },
                        [&](int rows, bool wait) {
                            return pictures.rowsFrom(wait ? gate.waitFor(pictures.pageRowsFor(rows)) : gate.rows());
                        });
                    m_Files[i]->finish();
                } catch (const RowGate::Abandoned&) {
                    // the job failed elsewhere; that failure is reported
                } catch (const PngError& e) {
                    fail(std::make_exception_ptr(JobFailed((folder / name).string() + ": " + e.what())));
                } catch (const JobInterrupted&) {
                    fail(std::current_exception());
                } catch (const std::runtime_error& e) {
                    fail(std::make_exception_ptr(JobFailed(e.what())));
                } catch (...) {
                    fail(std::current_exception());
                }
            });
        }
    }
    ~PictureWriters() {
        m_Gate.abandon();
        join();
    }
    PictureWriters(const PictureWriters&) = delete;
    PictureWriters& operator=(const PictureWriters&) = delete;

    // Throws the first failure of a picture so far.
    void check() {
        std::lock_guard lock(m_Mutex);
        if (m_Error) {
            std::rethrow_exception(m_Error);
        }
    }
    // Waits for every picture; throws the first failure.
    void finish() {
        join();
        check();
    }
    std::vector<os::OutputFile*> files() const {
        std::vector<os::OutputFile*> all;
        for (const auto& f : m_Files) {
            all.push_back(f.get());
        }
        return all;
    }

private:
    void fail(std::exception_ptr error) {
        std::lock_guard lock(m_Mutex);
        if (!m_Error) {
            m_Error = error;
        }
    }
    void join() {
        for (std::thread& t : m_Threads) {
            if (t.joinable()) {
                t.join();
            }
        }
    }
    RowGate& m_Gate;
    std::vector<std::unique_ptr<os::OutputFile>> m_Files;
    std::mutex m_Mutex;
    std::exception_ptr m_Error;
    std::vector<std::thread> m_Threads;
};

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

JobReport startReport(const JobOptions& options, const JobPlan& plan) {
    JobReport report;
    report.worker = plan.program.string();
    report.layout = plan.layout;
    report.builtInChart = plan.readers.empty();
    if (options.page) {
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

// ---- The job, phase by phase ----

int runJobChecked(const JobOptions& options) {
    const auto started = Clock::now();
    // Helpers for the driver's own work; the main thread keeps a processor.
    WorkPool pool(WorkPool::defaultSize(1), [] { os::keepInterruptionsFromThisThread(); });

    // Set-up: everything that can refuse the job, before anything is made.
    JobPlan plan = planJob(options, pool.size());
    for (const std::string& note : plan.notes) {
        std::fprintf(stderr, "ovraconv-job: note: %s\n", note.c_str());
    }
    JobReport report = startReport(options, plan);
    Outputs outputs(options.out, options.debug);
    const std::filesystem::path out = std::filesystem::absolute(options.out);
    if (options.debug) {
        report.log = out / "Temp" / "OvraConvExe.log";
    }

    const auto readStart = Clock::now();
    std::vector<GrayImage> plates = readPlates(plan, pool);
    plan.readers.clear();
    report.timings.read = seconds(Clock::now() - readStart);
    if (options.halftone == Halftone::Diffuse) {
        const auto halftoneStart = Clock::now();
        pool.forEach(plates.size(), [&](std::size_t i) { diffuse(plates[i]); });
        report.timings.halftone = seconds(Clock::now() - halftoneStart);
    }
    checkInterruption("while reading the page");

    JobStaging staging(options.installDir, plan.modes, options.debug);
    os::setEnvironment("OVRACONV_REGISTRY_ROOT", staging.registryRoot().string());
    os::setEnvironment("XDG_DATA_HOME", options.debug ? out.string() : staging.dataHome().string());
    if (report.log) {
        std::printf("worker log: %s\n", report.log->c_str());
        std::fflush(stdout);
    }

    std::vector<const GrayImage*> images;
    for (const GrayImage& p : plates) {
        images.push_back(&p);
    }
    PrintRebuild rebuild(plan.layout.header, images, pool);
    RowGate gate;
    FinalRows finalRows(rebuild, gate);
    std::vector<std::uint32_t> inks;
    for (const PlateReport& p : report.plates) {
        inks.push_back(p.ink);
    }
    const Pictures pictures(rebuild, inks, plan.pictures.scale, plan.layout.passCount);

    // The pass loop, with the records rebuilt and the pictures written
    // alongside.
    report.uid = jobUid();
    const auto timeout = timeoutOf(options.replyTimeoutSeconds);
    WorkerSession worker(report.uid, plan.layout.header, plan.layout.mappingSize, timeout,
                         [] { checkInterruption("while waiting for the worker"); });
    {
        PictureWriters writers(outputs, pictures, pool, gate);
        RecordCollector collector(outputs.heads(), rebuild, [&](int pass) { finalRows.passDone(pass); });
        // While the passes run, the worker and the dialogue with it (both
        // waiting on each other's replies without sleeping) and the
        // collector keep processors of their own: a reply waits for a whole
        // time slice when every processor is busy.
        pool.limitActive(pool.size() > 4 ? pool.size() - 3 : 1U);
        const auto setUpStart = Clock::now();
        worker.start(plan.program, os::processId());
        report.timings.setUp = seconds(Clock::now() - setUpStart);
        // A failure beside the passes (a record that does not add up, a
        // picture that cannot be written) ends the job at once.
        runPasses(options, plan, plates, worker, collector, [&] {
            collector.check();
            writers.check();
        }, report);
        const auto lastReply = Clock::now();
        pool.limitActive(pool.size());
        checkInterruption("after the last pass");

        const auto endStart = Clock::now();
        worker.end();
        report.timings.shutDown = seconds(Clock::now() - endStart);
        const std::vector<PassStats> stats = collector.finish();
        for (std::size_t i = 0; i < stats.size() && i < report.passes.size(); ++i) {
            report.passes[i].stats = stats[i];
        }
        report.timings.rebuild = collector.busySeconds();
        try {
            outputs.heads().finish();
        } catch (const std::runtime_error& e) {
            throw JobFailed(e.what());
        }
        checkInterruption("after the last pass");

        // The rows the last passes left, their coverage and their pictures.
        const auto picturesStart = Clock::now();
        finalRows.allDone();
        report.coverage = finalRows.coverage();
        report.timings.coverage = finalRows.seconds();
        writers.finish();
        report.timings.pictures = seconds(Clock::now() - picturesStart);

        // The report, and every file put in place together.
        report.timings.afterLastReply = seconds(Clock::now() - lastReply) - report.timings.shutDown;
        report.timings.total = seconds(Clock::now() - started);
        std::unique_ptr<os::OutputFile> json = outputs.create("job.json");
        try {
            const std::string text = reportJson(report);
            json->write(text.data(), text.size());
            json->finish();
        } catch (const std::runtime_error& e) {
            throw JobFailed(e.what());
        }
        checkInterruption("before the outputs were put in place");
        std::vector<os::OutputFile*> files = {&outputs.heads(), json.get()};
        for (os::OutputFile* f : writers.files()) {
            files.push_back(f);
        }
        outputs.commit(files);
    }
    printSummary(report);
    warnAboutPlates(report);
    return verdict(report);
}

}  // namespace

int runJob(const JobOptions& options) {
    try {
        return runJobChecked(options);
    } catch (const JobRefused& e) {
        std::fprintf(stderr, "ovraconv-job: %s\n", e.what());
        return kExitRefused;
    } catch (const JobInterrupted& e) {
        std::fprintf(stderr, "ovraconv-job: %s; the job's files were removed\n", e.what());
        return kExitInterruptedBase + e.signal();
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
