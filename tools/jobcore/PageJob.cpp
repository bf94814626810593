#include "tools/jobcore/PageJob.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <future>
#include <new>
#include <optional>

#include "ovraconv/JobArea.h"
#include "platform/Memory.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tools/jobcore/JobOutputs.h"
#include "tools/jobcore/JobSetUp.h"
#include "tools/jobcore/PrintSession.h"
#include "tools/jobcore/Staging.h"
#include "tools/jobcore/WorkerDialogue.h"
#include "tools/joblib/HelperThread.h"
#include "tools/joblib/Pictures.h"
#include "tools/joblib/PrintRebuild.h"
#include "tools/joblib/Printable.h"
#include "tools/joblib/WorkPool.h"

namespace ovra::job {

namespace {

// A reply time-out of any size: infinity and values past a few decades
// mean no time-out at all, rather than an overflow of the clock.
std::chrono::milliseconds timeoutOf(double limit) {
    constexpr double kLongest = 1e9;  // about 31 years
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(std::min(limit, kLongest) * 1000.0)));
}

// Where the job is, for the poll hook: made once, for a hook called at
// every reply.
const std::string kWaitingForTheWorker = "while waiting for the worker";

// Lines a plate's halftoning takes before it says how far it has come.
constexpr int kHalftoneBatch = 32;

JobReport startReport(const JobSettings& settings, const PageShape& shape, const JobPlan& plan) {
    JobReport report;
    report.worker = platform::utf8Of(plan.program);
    report.layout = plan.layout;
    report.builtInChart = shape.builtInChart;
    if (!shape.format.empty()) {
        report.pageSource = shape.name;
        report.pageFormat = shape.format;
    }
    report.halftone = settings.halftone == Halftone::Diffuse ? "diffuse" : "none";
    report.installDir = settings.installDir;
    report.out = settings.out;
    report.pictureScale = plan.pictures.scale;
    report.memory = plan.memory;
    report.memoryLimit = plan.memoryLimit;
    for (std::size_t i = 0; i < plan.plates.size(); ++i) {
        PlateReport plate;
        plate.number = plan.modes.numbers[i];
        if (!settings.installDir) {
            plate.mode = plan.modes.modes[i];
        }
        plate.source = plan.plates[i].description;
        plate.ink = plan.plates[i].ink;
        report.plates.push_back(plate);
    }
    return report;
}

std::vector<std::uint32_t> inksOf(const JobPlan& plan) {
    std::vector<std::uint32_t> inks;
    for (const PlateSource& p : plan.plates) {
        inks.push_back(p.ink);
    }
    return inks;
}

JobStaging stage(const JobSettings& settings, const JobPlan& plan, const std::function<void()>& poll) {
    try {
        return JobStaging(settings.installDir, plan.modes, settings.debug,
                          settings.debug ? std::optional<std::filesystem::path>(std::filesystem::absolute(settings.out))
                                         : std::nullopt,
                          poll);
    } catch (const JobInterrupted&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw JobFailed(e.what());
    }
}

// A job given up by its caller or interrupted, rather than one that failed.
bool isCancellation(const std::exception_ptr& why) {
    try {
        std::rethrow_exception(why);
    } catch (const JobCancelled&) {
        return true;
    } catch (const JobInterrupted&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

struct PageJob::Impl {
    JobSettings settings;
    PageShape shape;
    JobHooks hooks;
    Clock::time_point started = Clock::now();
    // Helpers for the job's own work; the producer keeps a processor.
    WorkPool pool;
    JobPlan plan;
    JobReport report;
    // The job's identifier, private to it among the jobs of the machine.
    std::string uid = ovraconv::uniqueJobId("job");
    Outputs outputs;
    JobStaging staging;
    PageWindow window;
    LineFlow flow;
    std::vector<Diffuser> diffusers;
    PrintRebuild rebuild;
    Pictures pictures;
    FinalRows finalRows;
    WorkerSession worker;
    std::optional<RecordCollector> collector;
    // Each plate halftoned on a thread of its own, as its lines come.
    std::vector<std::atomic<int>> halftoned;
    std::vector<double> halftoning;
    std::vector<HelperThread> halftoners;
    std::optional<HelperThread> dialogue;

    int pushed = 0;
    int roomLines = 0;  // the lines of the last room
    Clock::time_point lastReturn = Clock::now();
    double producing = 0;  // the producer's own time between calls
    std::atomic<bool> finished{false};
    std::atomic<bool> earlierCleared{false};

    Impl(const JobSettings& s, const PageShape& page, JobHooks h)
        : settings(s), shape(page), hooks(std::move(h)), pool(WorkPool::defaultSize(1), hooks.threadStart),
          plan(planJob(settings, shape, pool.size())), report(startReport(settings, shape, plan)),
          outputs(settings.out),
          staging(stage(settings, plan, [this] { poll("while another run's worker reads its installation"); })),
          window(static_cast<int>(plan.plates.size()), plan.width, plan.windowLines),
          flow(plan.height, plan.windowLines, [this] { poll("while waiting to hand the page's lines over"); }),
          rebuild(plan.layout.header, window, plan.rebuildLines, pool),
          pictures(rebuild, inksOf(plan), plan.pictures.scale, plan.layout.passCount),
          finalRows(rebuild, pictures, outputs, pool, flow, hooks.threadStart),
          worker(uid, plan.layout.header, plan.layout.mappingSize,
                 timeoutOf(settings.replyTimeoutSeconds), [this] {
                     flow.check();
                     poll(kWaitingForTheWorker);
                 }) {
        report.uid = uid;
        if (settings.halftone == Halftone::Diffuse) {
            diffusers.assign(plan.plates.size(), Diffuser(plan.width));
        }
        collector.emplace(outputs.heads(), rebuild, finalRows, flow, hooks.threadStart);
        // While the passes run, the worker, the dialogue with it (both wait
        // on each other's replies without sleeping), the collector, the
        // halftoning and the producer keep processors of their own: a reply
        // waits for a whole time slice when every processor is busy.
        pool.limitActive(pool.size() > 6 ? pool.size() - 5 : 1U);
        if (settings.debug) {
            outputs.clearEarlierLog();
        }
        const auto setUpStart = Clock::now();
        std::vector<std::future<void>> early = takeMemoryEarly();
        // The buffers go to the collector: their tasks end before it may.
        const auto awaitEarly = [&early] {
            for (const std::future<void>& done : early) {
                done.wait();
            }
        };
        try {
            worker.launch(plan.program, platform::currentProcessId(), staging.workerEnvironment());
        } catch (...) {
            awaitEarly();
            // The job has begun: an earlier run's outputs must not pass for
            // its own.
            outputs.clearEarlierOutputs();
            throw;
        }
        awaitEarly();

        // The worker's set-up is awaited on the dialogue's thread, while the
        // first lines are read and halftoned.
        dialogue.emplace([this, setUpStart] { talk(setUpStart); });
        halftoned = std::vector<std::atomic<int>>(diffusers.size());
        halftoning.assign(diffusers.size(), 0.0);
        for (std::size_t plate = 0; plate < diffusers.size(); ++plate) {
            halftoners.emplace_back([this, plate] { halftone(plate); });
        }
    }

    ~Impl() {
        if (!finished) {
            stop(std::make_exception_ptr(JobCancelled()));
        }
        // The threads end before what they use: the members below them.
        dialogue.reset();
        halftoners.clear();
        collector.reset();
    }

    // The buffers for the passes' output regions, made on the pool as the
    // worker starts. Otherwise each would take its pages from the system
    // one fault at a time on the thread that the passes wait for. One that
    // cannot be made now is made when a pass needs it.
    std::vector<std::future<void>> takeMemoryEarly() {
        const auto bytes = static_cast<std::size_t>(plan.layout.header.m_OutputSize);
        std::vector<std::future<void>> early;
        for (int i = 0; i < RecordCollector::kRegionsHeld; ++i) {
            early.push_back(pool.submit([this, bytes] {
                try {
                    std::vector<std::uint8_t> buffer;
                    buffer.reserve(bytes);
                    platform::adviseHugePages(buffer.data(), bytes);
                    buffer.resize(bytes);
                    collector->addSpare(std::move(buffer));
                } catch (const std::bad_alloc&) {
                }
            }));
        }
        return early;
    }

    void poll(const std::string& during) const {
        if (hooks.poll) {
            hooks.poll(during);
        }
    }

    // Ends the job's work at once for `why`; the threads see it at their
    // next wait, and the pass loop kills the worker.
    void stop(std::exception_ptr why) {
        flow.stop(why);
        if (collector) {
            collector->abandon();
        }
    }

    // The job has failed or was given up: stops it and throws why (the
    // first reason, when several came). A failure also removes an earlier
    // run's outputs, which must not pass for this job's.
    [[noreturn]] void fail(std::exception_ptr why) {
        stop(why);
        const std::exception_ptr first = flow.stopped();
        if (!isCancellation(first) && !earlierCleared.exchange(true)) {
            outputs.clearEarlierOutputs();
        }
        std::rethrow_exception(first);
    }

    // The end of the worker's set-up, then the pass loop, on a thread of
    // their own. A worker that cannot set the job up fails it as any later
    // failure does: at the producer's next call.
    void talk(Clock::time_point setUpStart) {
        if (hooks.threadStart) {
            hooks.threadStart();
        }
        try {
            worker.awaitSetUp();
            staging.workerHasRead();
            report.timings.setUp = seconds(Clock::now() - setUpStart);
            runPasses(plan, window, flow, worker, *collector, report, hooks.progress);
        } catch (...) {
            stop(std::current_exception());
            worker.abandon();
        }
    }

    // The halftoning of one plate, on a thread of its own: its lines in
    // batches as they are written. A line is ready once every plate has
    // halftoned it.
    void halftone(std::size_t plate) {
        if (hooks.threadStart) {
            hooks.threadStart();
        }
        try {
            int done = 0;
            while (done < plan.height) {
                const int written = flow.waitWritten(done);
                while (done < written) {
                    const int last = std::min(written, done + kHalftoneBatch);
                    const auto start = Clock::now();
                    for (int y = done; y < last; ++y) {
                        diffusers[plate].next(window.row(static_cast<int>(plate), y));
                    }
                    halftoning[plate] += seconds(Clock::now() - start);
                    done = last;
                    halftoned[plate] = done;
                    int ready = done;
                    for (const std::atomic<int>& other : halftoned) {
                        ready = std::min(ready, other.load());
                    }
                    flow.ready(ready);
                }
            }
        } catch (...) {
            stop(std::current_exception());
        }
    }

    // The producer's time since it last left the job.
    void enter() { producing += seconds(Clock::now() - lastReturn); }
    void leave() { lastReturn = Clock::now(); }

    LineRoom room(int most) {
        if (finished) {
            throw std::logic_error("the job has finished");
        }
        if (pushed >= plan.height) {
            throw JobFailed(printable(plan.name) + ": more lines were handed over than the page's " +
                            std::to_string(plan.height));
        }
        const int lines = window.run(pushed, flow.room(pushed, std::max(most, 1)));
        LineRoom room;
        room.lines = lines;
        room.stride = static_cast<std::size_t>(plan.width);
        for (int p = 0; p < window.plates(); ++p) {
            room.plates.push_back(window.row(p, pushed));
        }
        roomLines = lines;
        return room;
    }

    void commit(int lines) {
        if (lines < 0 || lines > roomLines) {
            throw std::logic_error("more lines committed than the room holds");
        }
        pushed += lines;
        roomLines = 0;
        flow.written(pushed);
        if (diffusers.empty()) {
            flow.ready(pushed);
        }
    }

    // A page that has not had all its lines is given up, as one refused
    // for its data: an earlier run's outputs stay.
    void checkComplete() {
        if (pushed < plan.height && !flow.stopped()) {
            stop(std::make_exception_ptr(JobCancelled()));
            throw JobFailed(printable(plan.name) + ": the page ends after " + std::to_string(pushed) + " of its " +
                            std::to_string(plan.height) + " lines");
        }
    }

    JobReport finish() {
        flow.check();
        report.timings.read = producing;
        halftoners.clear();
        dialogue.reset();
        flow.check();
        const std::vector<PassStats> stats = collector->finish();
        for (std::size_t i = 0; i < stats.size() && i < report.passes.size(); ++i) {
            report.passes[i].stats = stats[i];
        }
        report.timings.rebuild = collector->busySeconds();
        report.timings.halftone = halftoning.empty() ? 0.0 : *std::max_element(halftoning.begin(), halftoning.end());
        const auto lastReply = Clock::now();
        pool.limitActive(pool.size());
        try {
            outputs.heads().finish();
        } catch (const std::runtime_error& e) {
            throw JobFailed(e.what());
        }
        poll("after the last pass");

        // The rows the last passes left, their coverage and their pictures.
        const auto picturesStart = Clock::now();
        finalRows.allDone();
        report.coverage = finalRows.coverage();
        report.timings.coverage = finalRows.seconds();
        report.timings.pictures = seconds(Clock::now() - picturesStart);
        report.timings.afterLastReply = seconds(Clock::now() - lastReply);

        // The report, and every file put in place together.
        report.timings.total = seconds(Clock::now() - started);
        std::unique_ptr<JobFile> json = outputs.create("job.json");
        try {
            const std::string text = reportJson(report);
            json->write(text.data(), text.size());
            json->finish();
        } catch (const std::runtime_error& e) {
            throw JobFailed(e.what());
        }
        poll("before the outputs were put in place");
        std::vector<std::unique_ptr<JobFile>> pictureFiles = finalRows.release();
        std::vector<JobFile*> files = {&outputs.heads(), json.get()};
        for (const auto& picture : pictureFiles) {
            files.push_back(picture.get());
        }
        outputs.commit(files);
        finished = true;
        return report;
    }
};

PageJob::PageJob(const JobSettings& settings, const PageShape& shape, JobHooks hooks)
    : m_Impl(std::make_unique<Impl>(settings, shape, std::move(hooks))) {
    m_Impl->leave();
}

PageJob::~PageJob() = default;

const JobPlan& PageJob::plan() const { return m_Impl->plan; }
int PageJob::plates() const { return static_cast<int>(m_Impl->plan.plates.size()); }
int PageJob::width() const { return m_Impl->plan.width; }
int PageJob::height() const { return m_Impl->plan.height; }
int PageJob::linesPushed() const { return m_Impl->pushed; }

LineRoom PageJob::lineRoom(int most) {
    m_Impl->enter();
    try {
        LineRoom room = m_Impl->room(most);
        m_Impl->leave();
        return room;
    } catch (const std::logic_error&) {
        throw;
    } catch (...) {
        m_Impl->fail(std::current_exception());
    }
}

void PageJob::commitLines(int lines) {
    m_Impl->enter();
    m_Impl->commit(lines);
    m_Impl->leave();
}

void PageJob::pushLine(std::span<const std::uint8_t* const> plateRows) {
    if (plateRows.size() != static_cast<std::size_t>(plates())) {
        throw std::invalid_argument("a line has a row for each of the job's " + std::to_string(plates()) + " plates");
    }
    const LineRoom room = lineRoom(1);
    for (std::size_t p = 0; p < plateRows.size(); ++p) {
        std::memcpy(room.plates[p], plateRows[p], room.stride);
    }
    commitLines(1);
}

void PageJob::pushSamples(std::span<const std::uint8_t> samples) {
    const PageShape& shape = m_Impl->shape;
    const std::size_t width = static_cast<std::size_t>(shape.width);
    const std::size_t plates = static_cast<std::size_t>(shape.plates());
    const bool inkLevels = shape.samples == SampleKind::InkLevel;
    const std::size_t bytes = inkLevels ? width * plates : width * static_cast<std::size_t>(samplesPerPixel(shape.samples));
    if (samples.size() != bytes) {
        throw std::invalid_argument("a line of this page has " + std::to_string(bytes) + " bytes of samples, not " +
                                    std::to_string(samples.size()));
    }
    const LineRoom room = lineRoom(1);
    if (inkLevels) {
        for (std::size_t p = 0; p < plates; ++p) {
            std::memcpy(room.plates[p], samples.data() + p * width, width);
        }
    } else {
        convertRow(shape.samples, samples.data(), shape.width, room.plates.data());
    }
    commitLines(1);
}

JobReport PageJob::finish() {
    m_Impl->enter();
    m_Impl->checkComplete();
    try {
        return m_Impl->finish();
    } catch (const std::logic_error&) {
        throw;
    } catch (...) {
        m_Impl->fail(std::current_exception());
    }
}

void PageJob::cancel() noexcept {
    if (!m_Impl->finished) {
        m_Impl->stop(std::make_exception_ptr(JobCancelled()));
    }
}

}  // namespace ovra::job
