#include "tools/ovraconv-job/PrintSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

#include "platform/Console.h"
#include "platform/Interruption.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "ovraconv/wire.h"
#include "tools/joblib/HelperThread.h"
#include "tools/joblib/Pictures.h"
#include "tools/joblib/PngWriter.h"
#include "tools/joblib/PrintRebuild.h"
#include "tools/joblib/RowGate.h"
#include "tools/ovraconv-job/WorkerDialogue.h"

namespace ovra::job {

namespace {

using namespace std::chrono_literals;

// A reply time-out of any size: infinity and values past a few decades
// mean no time-out at all, rather than an overflow of the clock.
std::chrono::milliseconds timeoutOf(double limit) {
    constexpr double kLongest = 1e9;  // about 31 years
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(std::min(limit, kLongest) * 1000.0)));
}

// A job identifier no other job on the machine uses: the process id keeps
// it apart from running jobs, the random part from objects an earlier job
// of a recycled process id may have left behind.
std::string jobUid() {
    std::random_device random;
    std::ostringstream uid;
    uid << "job" << platform::currentProcessId() << '_' << std::hex << random();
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

// ---- The records of each pass: to heads.bin and the rebuild, on a thread
// of their own, while the worker goes on with the next pass ----

class RecordCollector {
public:
    // `passDone` hears of every pass rebuilt, on the collector's thread.
    RecordCollector(JobFile& heads, PrintRebuild& rebuild, std::function<void(int)> passDone)
        : m_Heads(heads), m_Rebuild(rebuild), m_PassDone(std::move(passDone)) {
        m_Thread.emplace([this] { serve(); });
    }
    ~RecordCollector() {
        {
            std::lock_guard lock(m_Mutex);
            m_Closed = true;
        }
        m_Changed.notify_all();
        m_Thread->join();
    }
    RecordCollector(const RecordCollector&) = delete;
    RecordCollector& operator=(const RecordCollector&) = delete;

    // Hands a pass's output region over; waits while one is still queued
    // (the rebuild of a pass takes less than the worker's next pass, and
    // each region held is as large as the job area's output).
    void push(int pass, std::vector<std::uint8_t> output) {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait(lock, [this] { return m_Queue.empty() || m_Error; });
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
        platform::keepInterruptionsFromThisThread();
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

    JobFile& m_Heads;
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
    std::optional<HelperThread> m_Thread;
};

// ---- The pass loop: the dialogue with the worker ----

void runPasses(const JobOptions& options, const JobPlan& plan, const std::vector<GrayImage>& plates,
               WorkerSession& worker, RecordCollector& collector, const std::function<void()>& afterPass,
               JobReport& report) {
    const JobHeader& header = plan.layout.header;
    const int passCount = plan.layout.passCount;
    Progress progress(!options.quiet && platform::standardErrorIsTerminal());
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
        worker.request(ovraconv::eCarryOverLine, ovraconv::eCarryOverLineDone, onPass);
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
            worker.request(ovraconv::eStoreScrLine, full ? ovraconv::eFullSetScrLine : ovraconv::eWaitScrLine,
                           "to the store of scan line " + std::to_string(line) + " " + onPass + " (" +
                               std::to_string(band.storedLines()) + " of the band's " +
                               std::to_string(band.neededLines()) + " lines)");
        }
        record.linesStored = toStore;
        report.linesStored += toStore;
        auto t2 = Clock::now();

        worker.request(ovraconv::eConvertAllPlate, ovraconv::eConvertAllPlateDone, onPass);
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
    PictureWriters(Outputs& outputs, const Pictures& pictures, WorkPool& pool, RowGate& gate,
                   const std::function<void(const std::string&)>& check)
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
            m_Threads.emplace_back([this, i, &pool, &pictures, &gate, &check, name = std::string(kind.name),
                                    format = kind.format, row = kind.row, folder = outputs.folder()] {
                platform::keepInterruptionsFromThisThread();
                try {
                    writePng(
                        *m_Files[i], format, [&](int y, std::uint8_t* out) { (pictures.*row)(y, out); }, pool,
                        [&] { check("while writing " + name); },
                        [&](int rows, bool wait) {
                            return pictures.rowsFrom(wait ? gate.waitFor(pictures.pageRowsFor(rows)) : gate.rows());
                        });
                    m_Files[i]->finish();
                } catch (const RowGate::Abandoned&) {
                    // the job failed elsewhere; that failure is reported
                } catch (const PngError& e) {
                    fail(std::make_exception_ptr(JobFailed(platform::utf8Of(folder / name) + ": " + e.what())));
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
    // The pictures' files, once finished.
    std::vector<std::unique_ptr<JobFile>> release() { return std::move(m_Files); }

private:
    void fail(std::exception_ptr error) {
        std::lock_guard lock(m_Mutex);
        if (!m_Error) {
            m_Error = error;
        }
    }
    void join() {
        for (HelperThread& t : m_Threads) {
            t.join();
        }
    }
    RowGate& m_Gate;
    std::vector<std::unique_ptr<JobFile>> m_Files;
    std::mutex m_Mutex;
    std::exception_ptr m_Error;
    std::vector<HelperThread> m_Threads;
};

}  // namespace

std::vector<std::unique_ptr<JobFile>> printJob(const JobOptions& options, const JobPlan& plan,
                                               const std::vector<GrayImage>& plates, Outputs& outputs, WorkPool& pool,
                                               JobReport& report,
                                               const std::function<void(const std::string& during)>& check,
                                               const std::function<void()>& workerReady) {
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
                         [&check] { check("while waiting for the worker"); });
    {
        PictureWriters writers(outputs, pictures, pool, gate, check);
        RecordCollector collector(outputs.heads(), rebuild, [&](int pass) { finalRows.passDone(pass); });
        // While the passes run, the worker, the dialogue with it (both wait
        // on each other's replies without sleeping) and the collector keep
        // processors of their own: a reply waits for a whole time slice when
        // every processor is busy.
        pool.limitActive(pool.size() > 4 ? pool.size() - 3 : 1U);
        const auto setUpStart = Clock::now();
        worker.start(plan.program, platform::currentProcessId());
        workerReady();
        report.timings.setUp = seconds(Clock::now() - setUpStart);
        // A failure beside the passes (a record that does not add up, a
        // picture that cannot be written) ends the job at once.
        runPasses(options, plan, plates, worker, collector, [&] {
            collector.check();
            writers.check();
        }, report);
        const auto lastReply = Clock::now();
        pool.limitActive(pool.size());
        check("after the last pass");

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
        check("after the last pass");

        // The rows the last passes left, their coverage and their pictures.
        const auto picturesStart = Clock::now();
        finalRows.allDone();
        report.coverage = finalRows.coverage();
        report.timings.coverage = finalRows.seconds();
        writers.finish();
        report.timings.pictures = seconds(Clock::now() - picturesStart);

        report.timings.afterLastReply = seconds(Clock::now() - lastReply) - report.timings.shutDown;
        return writers.release();
    }
}

}  // namespace ovra::job
