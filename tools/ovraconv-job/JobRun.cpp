/*
 * Runs one job from its options to an exit status. The sources are checked and opened first, which
 * settles the page's shape; a PageJob is then made from that shape and fed blocks of lines, read
 * from the images or drawn as the chart. Finishing the job yields a report, which is summed up,
 * searched for plates that printed nothing and turned into the verdict. Errors travel as
 * exceptions up to runJob, where their type decides the message and the status.
 */
#include "tools/ovraconv-job/JobRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/Console.h"
#include "platform/Interruption.h"
#include "platform/Memory.h"
#include "platform/Paths.h"
#include "tools/jobcore/JobReport.h"
#include "tools/jobcore/JobSetUp.h"
#include "tools/jobcore/PageJob.h"
#include "tools/joblib/ImageReader.h"
#include "tools/joblib/TestChart.h"
#include "tools/joblib/WorkPool.h"

namespace ovra::job {

namespace {

using namespace std::chrono_literals;

// Lines handed over in one go: the readers read them in blocks of their
// own size, about a megabyte.
constexpr int kLinesPerRoom = 64;

// "pass 3 of 7, 4.1 passes/s, 1.0 s left" on one terminal line.
class Progress {
public:
    explicit Progress(bool enabled) : m_Enabled(enabled) {}
    ~Progress() { finish(); }

    // Redraws at most every 100 ms, so that fast passes do not flood the terminal; the last pass
    // is exempt and is shown at once.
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
        // Passes per second since the start: 3 passes in 0.73 s give 4.1, and the 4 left of 7 then
        // take about 1.0 s. The rate is 0 before the first pass is done, and the branch below then
        // leaves out the estimate instead of dividing by it.
        const double rate = elapsed > 0 ? done / elapsed : 0.0;
        char line[160];
        if (rate > 0) {
            // The carriage return goes back over the earlier line and the escape sequence clears
            // what a longer one left behind.
            std::snprintf(line, sizeof line, "\rpass %d of %d, %.1f passes/s, %.1f s left\033[K", done, total, rate,
                          (total - done) / rate);
        } else {
            std::snprintf(line, sizeof line, "\rpass %d of %d\033[K", done, total);
        }
        std::fputs(line, stderr);
        std::fflush(stderr);
        m_Dirty = true;
    }

    // Wipes the line only if one is showing, so the explicit call and the destructor can both run.
    // When the job throws, the destructor runs before runJob prints its message, which therefore
    // starts on a clean line.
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

// Refuses combinations that contradict each other, before anything is opened.
void checkSources(const JobOptions& options) {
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
    // A page that was not given compares unequal to "-" and counts 0. Two plates both given as "-"
    // make 2 and are refused, since the second would find the stream used up.
    const int stdinUses = (options.page == "-" ? 1 : 0) +
                          static_cast<int>(std::count(options.plates.begin(), options.plates.end(), "-"));
    if (stdinUses > 1) {
        throw JobRefused("standard input (\"-\") can be read only once");
    }
    if (options.plates.size() > static_cast<std::size_t>(kMaxPlates)) {
        throw JobRefused("a job has at most 14 plates (" + std::to_string(options.plates.size()) + " given)");
    }
}

// What the job prints: the images, opened and their headers read, or the
// chart; and the page's shape for the job.
struct Source {
    // Empty for the chart, one reader for a colour page, or one per plate in plate order; feed
    // chooses its way of filling lines by this.
    std::vector<std::unique_ptr<ImageReader>> readers;
    PageShape shape;
};

}  // namespace

// Checks the sources itself, so it can also be called without runJob. Defaults fill in what was
// not given, and they pass through the same range checks as the user's values.
PageShape chartShape(const JobOptions& options) {
    checkSources(options);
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
    PageShape shape;
    shape.width = width;
    shape.height = height;
    shape.samples = SampleKind::InkLevel;
    shape.inkPlates = plates;
    shape.name = "the built-in chart";
    shape.builtInChart = true;
    shape.plateSources.assign(static_cast<std::size_t>(plates), "built-in chart");
    return shape;
}

namespace {

// Opens whatever the options name and derives the page's shape from the image headers. The rows
// themselves are read later, in feed.
Source openSource(const JobOptions& options) {
    ReadOptions reading;
    reading.poll = [] { checkInterruption("while reading the page"); };
    // The user's limit comes first, then the memory the system has available; if neither is known,
    // the reader's own default stands.
    if (options.settings.maxMemory) {
        reading.streamLimit = *options.settings.maxMemory;
    } else if (const auto available = platform::availableMemory()) {
        reading.streamLimit = *available;
    }
    // An image that cannot be opened is the input's fault, so it becomes a refusal and not a
    // failed job.
    auto open = [&](const std::string& name, ImageUse use) {
        try {
            return ImageReader::open(name, use, reading);
        } catch (const ImageError& e) {
            throw JobRefused(e.what());
        }
    };
    Source source;
    PageShape& shape = source.shape;
    if (options.page) {
        source.readers.push_back(open(*options.page, ImageUse::Page));
        const ImageInfo& info = source.readers.front()->info();
        shape.width = info.width;
        shape.height = info.height;
        shape.samples = info.kind;
        shape.name = info.name;
        shape.format = info.format;
        shape.readerBytes = info.readerBytes;
        return source;
    }
    if (options.plates.empty()) {
        shape = chartShape(options);
        return source;
    }
    // Each plate is compared with plate 0 as soon as it is open, so the first misfit stops the
    // loop. The reader has already been added by then, hence the size minus 1 as its number: the
    // second file is reported as plate 1. The readers' memory is summed, as all of them stay open
    // together.
    for (const std::string& name : options.plates) {
        source.readers.push_back(open(name, ImageUse::Plate));
        const ImageInfo& info = source.readers.back()->info();
        const ImageInfo& first = source.readers.front()->info();
        if (info.width != first.width || info.height != first.height) {
            throw JobRefused("plate " + std::to_string(source.readers.size() - 1) + " (" + info.name + ") is " +
                             std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels, plate 0 (" +
                             first.name + ") " + std::to_string(first.width) + " x " + std::to_string(first.height) +
                             ": every plate must have the same size");
        }
        shape.plateSources.push_back(info.name);
        shape.readerBytes += info.readerBytes;
    }
    const ImageInfo& first = source.readers.front()->info();
    shape.width = first.width;
    shape.height = first.height;
    shape.samples = SampleKind::InkLevel;
    shape.inkPlates = static_cast<int>(source.readers.size());
    shape.name = first.name;
    return source;
}

// The page's lines into the job, from the top: read in blocks straight into
// the job's lines, plate files side by side.
void feed(PageJob& job, Source& source) {
    const int height = job.height();
    std::unique_ptr<WorkPool> readers;
    // One thread fewer than there are plates, because forEach also works on the calling thread:
    // four plates need three helpers. Each helper first keeps interruptions away from itself.
    if (source.readers.size() > 1) {
        readers = std::make_unique<WorkPool>(static_cast<unsigned>(source.readers.size() - 1),
                                             [] { platform::keepInterruptionsFromThisThread(); });
    }
    while (job.linesPushed() < height) {
        const int first = job.linesPushed();
        // The number of rows to fill is room.lines and not the number asked for.
        LineRoom room = job.lineRoom(kLinesPerRoom);
        if (source.readers.empty()) {
            for (int r = 0; r < room.lines; ++r) {
                for (std::size_t p = 0; p < room.plates.size(); ++p) {
                    testChartRow(job.width(), height, static_cast<int>(p), first + r,
                                 room.plates[p] + static_cast<std::size_t>(r) * room.stride);
                }
            }
            // The image readers poll for interruptions through their read options; the chart has
            // no reader, so the check is made here once per block.
            checkInterruption("while drawing the chart");
        } else if (readers) {
            // Each reader fills only its own plate, so the tasks share no output. forEach returns
            // after all have ended, so the lines are complete before they are committed, and an
            // ImageError from a helper is rethrown on this thread.
            readers->forEach(source.readers.size(), [&](std::size_t i) {
                source.readers[i]->readRows(room.lines, &room.plates[i], room.stride);
            });
        } else {
            // A single reader gets the whole list of plates, since a colour page fills several
            // from one image.
            source.readers.front()->readRows(room.lines, room.plates.data(), room.stride);
        }
        job.commitLines(room.lines);
    }
}

// Only warns and leaves the exit status to verdict. Coverage and plates are matched by index, so
// both lists must be in the same order.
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

// An empty text from printMismatch means that the records agree with the page.
int verdict(const JobReport& report) {
    const std::string mismatch = printMismatch(report);
    if (!mismatch.empty()) {
        std::fprintf(stderr, "ovraconv-job: %s\n", mismatch.c_str());
        return kExitWrongPrint;
    }
    return kExitOk;
}

int runJobChecked(const JobOptions& options) {
    checkSources(options);
    Source source = openSource(options);
    // Declared before the job because the progress hook refers to it; locals are destroyed in
    // reverse order, so it outlives the job.
    Progress progress(!options.quiet && platform::standardErrorIsTerminal());
    JobHooks hooks;
    hooks.poll = [](const std::string& during) { checkInterruption(during); };
    hooks.progress = [&progress](int done, int total) { progress.update(done, total); };
    hooks.threadStart = [] { platform::keepInterruptionsFromThisThread(); };
    PageJob job(options.settings, source.shape, hooks);
    for (const std::string& note : job.plan().notes) {
        // A note that begins with "warning: " keeps its own label; others get "note: " in front.
        std::fprintf(stderr, "ovraconv-job: %s%s\n", note.rfind("warning: ", 0) == 0 ? "" : "note: ", note.c_str());
    }
    if (options.settings.debug) {
        const std::filesystem::path log = std::filesystem::absolute(options.settings.out) / "Temp" / "OvraConvExe.log";
        std::printf("worker log: %s\n", platform::utf8Of(log).c_str());
        // Flushed so that the path appears before the long part of the run even when standard
        // output is a pipe or file.
        std::fflush(stdout);
    }
    try {
        feed(job, source);
    } catch (const ImageError& e) {
        // A page refused for its data leaves an earlier run's outputs alone.
        job.cancel();
        throw JobRefused(e.what());
    }
    const JobReport report = job.finish();
    // Clears the progress line before the summary is printed.
    progress.finish();
    printSummary(report);
    warnAboutPlates(report);
    return verdict(report);
}

}  // namespace

// Zero means that nothing is pending. `during` completes the sentence, as in "interrupted by
// SIGINT while drawing the chart".
void checkInterruption(const std::string& during) {
    if (const int number = platform::interruption()) {
        throw JobInterrupted(number, "interrupted by " + platform::interruptionName(number) + " " + during);
    }
}

// The last stop for exceptions. The handlers go from the special to the general: bad_alloc is
// itself a std::exception, so it must come earlier to get its advice about memory printed.
int runJob(const JobOptions& options) {
    try {
        return runJobChecked(options);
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
