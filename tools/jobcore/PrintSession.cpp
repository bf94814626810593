/*
 * Paces a page's lines between the threads that write, halftone and rebuild them, and drives the
 * worker pass by pass. LineFlow counts lines written, ready and released; a release makes room for
 * new ones. runPasses() stores ready lines in the worker and pushes each pass's output to
 * RecordCollector, whose thread writes it out, adds it to the print and tells FinalRows how far
 * the page is final. FinalRows makes the pictures and the coverage on its own thread, then
 * releases the lines. A failure on either helper thread goes to LineFlow::stop(), which wakes the
 * flow's waiters.
 */
#include "tools/jobcore/PrintSession.h"

#include <algorithm>
#include <chrono>

#include "ovraconv/wire.h"
#include "platform/Paths.h"
#include "tools/jobcore/JobErrors.h"

namespace ovra::job {

namespace {

using namespace std::chrono_literals;

// How often a waiting producer looks at its poll.
constexpr auto kPollStep = 10ms;
// The page rows a task of the final rows takes in: about this many bytes of
// levels and states, which stay in a processor's own cache while the three
// pictures and the coverage read them.
constexpr std::size_t kFinalTaskBytes = 256 * 1024;

}  // namespace

// ---- LineFlow ----

LineFlow::LineFlow(int height, int capacity, std::function<void()> poll)
    : m_Height(height), m_Capacity(std::max(capacity, 1)), m_Poll(std::move(poll)) {}

// Called with the lock held, and returns with it held. The stop reason is tested before the
// condition, so a stopped job throws even when the lines asked for are there.
template <typename Done>
void LineFlow::waitUntil(std::unique_lock<std::mutex>& lock, Done done, bool polled) {
    for (;;) {
        if (m_Stop) {
            std::rethrow_exception(m_Stop);
        }
        if (done()) {
            return;
        }
        if (!polled || !m_Poll) {
            m_Changed.wait(lock);
            continue;
        }
        // An interruption cannot wake a condition variable: the poll looks
        // for one between waits.
        if (m_Changed.wait_for(lock, kPollStep) == std::cv_status::timeout) {
            // The hook runs without the mutex, so the other threads can go on counting lines
            // meanwhile. If it throws, the lock is simply not owned as the stack unwinds.
            // Otherwise the loop tests both conditions again, as they may have changed.
            lock.unlock();
            m_Poll();
            lock.lock();
        }
    }
}

int LineFlow::room(int line, int most) {
    std::unique_lock lock(m_Mutex);
    waitUntil(lock, [&] { return line < m_Released + m_Capacity; }, true);
    return std::max(0, std::min({most, m_Released + m_Capacity - line, m_Height - line}));
}

void LineFlow::written(int lines) {
    {
        std::lock_guard lock(m_Mutex);
        m_Written = std::max(m_Written, lines);
    }
    m_Changed.notify_all();
}

// Returns the whole count, which is above `lines`, so that a caller can work through several lines
// before it waits again.
int LineFlow::waitWritten(int lines) {
    std::unique_lock lock(m_Mutex);
    waitUntil(lock, [&] { return m_Written > lines; }, false);
    return m_Written;
}

void LineFlow::ready(int lines) {
    {
        std::lock_guard lock(m_Mutex);
        // The plates' halftoning threads each work out a minimum before they take the mutex, so a
        // smaller count can arrive after a larger one. The maximum keeps the count from going
        // back.
        m_Ready = std::max(m_Ready, lines);
    }
    m_Changed.notify_all();
}

int LineFlow::waitReady(int line) {
    std::unique_lock lock(m_Mutex);
    waitUntil(lock, [&] { return m_Ready > line; }, false);
    return m_Ready;
}

void LineFlow::release(int lines) {
    {
        std::lock_guard lock(m_Mutex);
        m_Released = std::max(m_Released, lines);
    }
    m_Changed.notify_all();
}

void LineFlow::stop(std::exception_ptr why) {
    {
        std::lock_guard lock(m_Mutex);
        // The first reason stays: what later fails because of the stop must not hide its cause.
        if (!m_Stop) {
            m_Stop = why;
        }
    }
    m_Changed.notify_all();
}

std::exception_ptr LineFlow::stopped() const {
    std::lock_guard lock(m_Mutex);
    return m_Stop;
}

void LineFlow::check() const {
    if (const std::exception_ptr why = stopped()) {
        std::rethrow_exception(why);
    }
}

// ---- FinalRows ----

FinalRows::FinalRows(const PrintRebuild& rebuild, const Pictures& pictures, Outputs& outputs, WorkPool& pool,
                     LineFlow& flow, const std::function<void()>& threadStart)
    : m_Rebuild(rebuild), m_Pictures(pictures), m_Pool(pool), m_Flow(flow),
      m_Coverage(static_cast<std::size_t>(rebuild.plates())), m_ThreadStart(threadStart) {
    // The order fixes each stream's index, by which take() chooses the function that makes its
    // rows.
    const struct {
        const char* name;
        PngFormat format;
    } kinds[] = {{"preview.png", pictures.previewFormat()},
                 {"plates.png", pictures.platesFormat()},
                 {"passes.png", pictures.passesFormat()}};
    try {
        for (const auto& kind : kinds) {
            m_Files.push_back(outputs.create(kind.name));
            m_Streams.push_back(std::make_unique<PngStream>(*m_Files.back(), kind.format, pool));
        }
    } catch (const PngError& e) {
        throw JobFailed(e.what());
    } catch (const std::runtime_error& e) {
        throw JobFailed(e.what());
    }
    // Started last, since the thread uses the files and streams made above.
    m_Thread.emplace([this] { serve(); });
}

// A hand-over that the thread has not begun is dropped, as serve() tests m_Closed before it takes
// rows; one under way is completed before the join returns.
FinalRows::~FinalRows() {
    {
        std::lock_guard lock(m_Mutex);
        m_Closed = true;
    }
    m_Changed.notify_all();
    m_Thread->join();
}

void FinalRows::serve() {
    if (m_ThreadStart) {
        m_ThreadStart();
    }
    for (;;) {
        int rows = 0;
        {
            std::unique_lock lock(m_Mutex);
            m_Changed.wait(lock, [this] { return m_Closed || m_Asked > m_Done; });
            if (m_Closed) {
                return;
            }
            rows = m_Asked;
        }
        std::exception_ptr error;
        try {
            take(rows);
        } catch (...) {
            error = std::current_exception();
            // The flow is stopped before m_Done moves, so a thread woken by the change below finds
            // the reason already set.
            m_Flow.stop(error);
        }
        {
            std::lock_guard lock(m_Mutex);
            // Moves on after a failure too: the rows are not tried again, and m_Error tells
            // awaitDone() what happened.
            m_Done = rows;
            if (error && !m_Error) {
                m_Error = error;
            }
        }
        m_Changed.notify_all();
    }
}

void FinalRows::awaitDone() {
    std::unique_lock lock(m_Mutex);
    // The error is kept once set, so each later call throws it as well, even when all the rows
    // asked for were taken.
    m_Changed.wait(lock, [this] { return m_Done >= m_Asked || m_Error; });
    if (m_Error) {
        std::rethrow_exception(m_Error);
    }
}

void FinalRows::reach(int rows) {
    // A picture row is made once every page row of its block is final.
    const int scale = m_Pictures.sizes().scale;
    // With a scale of 4, 103 final rows are cut to 100 and the other three wait for a later call.
    // At the page's end nothing is cut, as no more rows will come to fill the last block.
    if (rows < m_Rebuild.header().m_TotalLines) {
        rows -= rows % scale;
    }
    if (rows <= m_Handed) {
        return;
    }
    // One hand-over at a time: the thread is then idle, and the rows below
    // `rows` that no pass reached are cleared here, on the rebuild's thread.
    awaitDone();
    rebuild().prepareRows(rows);
    {
        std::lock_guard lock(m_Mutex);
        m_Asked = rows;
    }
    m_Handed = rows;
    m_Changed.notify_all();
}

// Runs the last take() on the caller's thread, which is sound only because awaitDone() has left
// the helper thread idle. No further reach() may come after it, as the streams are finished here.
void FinalRows::allDone() {
    awaitDone();
    rebuild().prepareRows(m_Rebuild.header().m_TotalLines);
    take(m_Rebuild.header().m_TotalLines);
    try {
        for (auto& stream : m_Streams) {
            // The streams write into the files, so they are finished first.
            stream->finish();
        }
        for (auto& file : m_Files) {
            file->finish();
        }
    } catch (const std::runtime_error& e) {
        throw JobFailed(e.what());
    }
}

// `rows` counts from the top of the page, not from the last call: m_Rows and m_PictureRows hold
// where that one ended.
void FinalRows::take(int rows) {
    if (rows <= m_Rows) {
        return;
    }
    const auto start = Clock::now();

    // The picture rows these page rows complete, of all three pictures, and
    // the coverage of the page rows under them, made at once on the pool: a
    // task's page rows are read into the caches once for all four.
    // In the order the streams were made: preview, plates, passes.
    const auto make = [this](std::size_t picture, int y, std::uint8_t* row) {
        switch (picture) {
            case 0: m_Pictures.previewRow(y, row); break;
            case 1: m_Pictures.platesRow(y, row); break;
            default: m_Pictures.passesRow(y, row); break;
        }
    };
    const int scale = m_Pictures.sizes().scale;
    const int first = m_PictureRows;
    const int last = m_Pictures.rowsFrom(rows);
    std::vector<std::vector<std::uint8_t*>> room(m_Streams.size());
    for (std::size_t p = 0; p < m_Streams.size(); ++p) {
        room[p] = m_Streams[p]->rowsToFill(last - first);
    }
    const int plates = m_Rebuild.plates();
    const std::size_t rowBytes =
        static_cast<std::size_t>(m_Rebuild.header().m_LineLength) * static_cast<std::size_t>(plates) * 2;
    // For 4 plates of 4000 bytes a page row takes 32000 bytes, levels and states together. At a
    // scale of 2 a picture row covers 64000, so a task gets 262144 / 64000 = 4 picture rows. The
    // limits keep a task between 1 and 64 rows.
    const int perTask = static_cast<int>(
        std::clamp<std::size_t>(kFinalTaskBytes / std::max<std::size_t>(rowBytes * scale, 1), 1, 64));
    const std::size_t tasks = static_cast<std::size_t>((last - first + perTask - 1) / perTask);
    // Each task has its own slot for each plate, so the tasks count without a lock and the sums
    // are made after them.
    std::vector<PlateCoverage> counted(tasks * static_cast<std::size_t>(plates));
    try {
        m_Pool.forEach(tasks, [&](std::size_t task) {
            const int top = first + static_cast<int>(task) * perTask;
            const int bottom = std::min(last, top + perTask);
            for (int y = top; y < bottom; ++y) {
                for (std::size_t p = 0; p < m_Streams.size(); ++p) {
                    make(p, y, room[p][static_cast<std::size_t>(y - first)]);
                }
            }
            // The last block may be cut short by the page's end, where bottom * scale need not
            // equal rows; the last task counts to rows exactly.
            const int pageBottom = bottom == last ? rows : bottom * scale;
            for (int plate = 0; plate < plates; ++plate) {
                counted[task * static_cast<std::size_t>(plates) + static_cast<std::size_t>(plate)] =
                    m_Rebuild.countRows(plate, top * scale, pageBottom);
            }
        });
        // Only now, with forEach() done, are all the rows lent by rowsToFill() written.
        for (auto& stream : m_Streams) {
            stream->rowsFilled();
        }
    } catch (const PngError& e) {
        throw JobFailed(e.what());
    } catch (const std::runtime_error& e) {
        // A picture file that cannot be written names itself.
        throw JobFailed(e.what());
    }
    for (std::size_t i = 0; i < counted.size(); ++i) {
        // The slots run plate by plate within each task: with 4 plates, slot 6 is plate 2 of task
        // 1.
        m_Coverage[i % static_cast<std::size_t>(plates)] += counted[i];
    }
    m_PictureRows = last;
    m_Rows = rows;
    m_Seconds += ovra::job::seconds(Clock::now() - start);
    // Comes last, because a release lets the producer write new lines: the pictures and the
    // coverage of these rows must be done by then.
    m_Flow.release(rows);
}

std::vector<PlateCoverage> FinalRows::coverage() const {
    std::vector<PlateCoverage> all = m_Coverage;
    for (std::size_t plate = 0; plate < all.size(); ++plate) {
        // Added to the copy, not to m_Coverage, so that a second call does not count the conflicts
        // twice.
        all[plate].wrongLevel += m_Rebuild.conflicts(static_cast<int>(plate));
    }
    return all;
}

std::vector<std::unique_ptr<JobFile>> FinalRows::release() {
    // The streams hold references to the files and must go before the files are handed away. Call
    // this after allDone(), which finishes both.
    m_Streams.clear();
    return std::move(m_Files);
}

// ---- RecordCollector ----

RecordCollector::RecordCollector(JobFile& heads, PrintRebuild& rebuild, FinalRows& finalRows, LineFlow& flow,
                                 const std::function<void()>& threadStart)
    : m_Heads(heads), m_Rebuild(rebuild), m_FinalRows(finalRows), m_Flow(flow), m_ThreadStart(threadStart) {
    m_Thread.emplace([this] { serve(); });
}

// Unlike FinalRows, a closed collector still works through an output left in the queue, unless it
// was abandoned.
RecordCollector::~RecordCollector() {
    {
        std::lock_guard lock(m_Mutex);
        m_Closed = true;
    }
    m_Changed.notify_all();
    m_Thread->join();
}

void RecordCollector::push(int pass, std::vector<std::uint8_t> output) {
    std::unique_lock lock(m_Mutex);
    // At most one output is queued while another is being worked on. A slow rebuild thus holds
    // back the pass loop instead of letting outputs pile up in memory.
    m_Changed.wait(lock, [this] { return m_Queue.empty() || m_Abandoned; });
    if (m_Abandoned) {
        lock.unlock();
        // Throws the flow's reason when there is one; the cancellation below covers an abandon
        // that came without a reason.
        m_Flow.check();
        throw JobCancelled();
    }
    m_Queue.push_back({pass, std::move(output)});
    m_Changed.notify_all();
}

std::vector<std::uint8_t> RecordCollector::spare() { return m_Spare.take(); }

std::vector<PassStats> RecordCollector::finish() {
    std::unique_lock lock(m_Mutex);
    // An empty queue is not enough: the last output may have left it and still be in the rebuild.
    m_Changed.wait(lock, [this] { return (m_Queue.empty() && !m_Busy) || m_Abandoned; });
    lock.unlock();
    m_Flow.check();
    return m_Stats;
}

void RecordCollector::abandon() {
    {
        std::lock_guard lock(m_Mutex);
        m_Abandoned = true;
        // Drops only what is queued. An output already taken by the thread is worked to its end.
        m_Queue.clear();
    }
    m_Changed.notify_all();
}

void RecordCollector::serve() {
    if (m_ThreadStart) {
        m_ThreadStart();
    }
    for (;;) {
        Item item;
        {
            std::unique_lock lock(m_Mutex);
            m_Changed.wait(lock, [this] { return m_Closed || m_Abandoned || !m_Queue.empty(); });
            if (m_Queue.empty() || m_Abandoned) {
                return;
            }
            item = std::move(m_Queue.front());
            m_Queue.pop_front();
            // Set under the same lock as the pop, so that finish() cannot see an empty queue and
            // an idle thread in between.
            m_Busy = true;
        }
        const auto start = Clock::now();
        std::exception_ptr error;
        PassStats stats;
        try {
            m_Heads.write(item.output.data(), item.output.size());
            stats = m_Rebuild.addPass(item.pass, item.output);
            // The pass must be in the print before its rows are handed on. This call can wait for
            // the previous hand-over, and m_BusySeconds includes that wait.
            m_FinalRows.reach(m_Rebuild.finalRowsAfter(item.pass));
        } catch (const RecordError& e) {
            error = std::make_exception_ptr(JobFailed(std::string("bad head data: ") + e.what()));
        } catch (const JobFailed&) {
            // Kept as it is, so that its message gets no prefix or new wrapping.
            error = std::current_exception();
        } catch (const std::runtime_error& e) {
            error = std::make_exception_ptr(JobFailed(e.what()));
        } catch (...) {
            error = std::current_exception();
        }
        m_BusySeconds += seconds(Clock::now() - start);
        if (error) {
            // Stopped before m_Abandoned is set below, so that push() and finish(), once woken,
            // throw this error and not a plain cancellation.
            m_Flow.stop(error);
        } else {
            m_Spare.give(std::move(item.output));
        }
        {
            std::lock_guard lock(m_Mutex);
            m_Busy = false;
            if (error) {
                m_Abandoned = true;
                m_Queue.clear();
            } else {
                m_Stats.push_back(stats);
            }
        }
        m_Changed.notify_all();
    }
}

// ---- The pass loop ----

namespace {

// The next line's rows were written on other processors (read, halftoned):
// they are fetched into this one's caches while the worker stores the line
// before, so that putting them into the job area copies from the cache.
void prefetchLine(const PageWindow& window, int line, std::size_t length) {
    constexpr std::size_t kCacheLine = 64;
    for (int p = 0; p < window.plates(); ++p) {
        const std::uint8_t* row = window.row(p, line);
        for (std::size_t at = 0; at < length; at += kCacheLine) {
            // A prefetch is only a hint: a different cache line size would cost speed, not
            // correctness.
            __builtin_prefetch(row + at);
        }
    }
}

}  // namespace

// Each pass carries the band over, stores the lines it lacks, has the plates converted and passes
// the output on. `band` follows the worker's band on this side, so its calls must keep step with
// the requests. Exceptions pass through to the caller, which has to end the worker.
void runPasses(const JobPlan& plan, const PageWindow& window, LineFlow& flow, WorkerSession& worker,
               RecordCollector& collector, JobReport& report, const std::function<void(int, int)>& progress) {
    const JobHeader& header = plan.layout.header;
    const int passCount = plan.layout.passCount;
    BandTracker band(header);
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(window.plates()));
    const std::size_t lineLength = static_cast<std::size_t>(header.m_LineLength);
    Timings& timings = report.timings;
    int ready = 0;
    for (int pass = 0; pass < passCount; ++pass) {
        const auto onPass = [pass] { return "on pass " + std::to_string(pass); };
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
        double waited = 0;
        // Passes that need no new line from the page skip this loop and go straight to the
        // conversion.
        for (std::int64_t i = 0; i < toStore; ++i) {
            const auto line = static_cast<int>(band.nextScanLine());
            // The last count is kept to save taking the flow's mutex for each line: after an
            // answer of 40, lines up to 39 go through without a wait.
            if (line >= ready) {
                const auto waitStart = Clock::now();
                ready = flow.waitReady(line);
                waited += seconds(Clock::now() - waitStart);
            }
            for (std::size_t p = 0; p < rows.size(); ++p) {
                rows[p] = window.row(static_cast<int>(p), line);
            }
            // Counted before the line is sent, because whether it fills the band decides which
            // reply the worker must give.
            const bool full = band.store();
            // The next line is fetched only once halftoned; before that its row may still be
            // changing.
            if (line + 1 < ready) {
                prefetchLine(window, line + 1, lineLength);
            }
            worker.store(rows, lineLength, full ? ovraconv::eFullSetScrLine : ovraconv::eWaitScrLine, [&] {
                return "to the store of scan line " + std::to_string(line) + " " + onPass() + " (" +
                       std::to_string(band.storedLines()) + " of the band's " + std::to_string(band.neededLines()) +
                       " lines)";
            });
        }
        record.linesStored = toStore;
        report.linesStored += toStore;
        auto t2 = Clock::now();

        worker.request(ovraconv::eConvertAllPlate, ovraconv::eConvertAllPlateDone, onPass);
        auto t3 = Clock::now();

        std::vector<std::uint8_t> output = collector.spare();
        worker.readOutput(output);
        // Blocks while the previous output is still queued, and that time counts as collection.
        collector.push(pass, std::move(output));
        auto t4 = Clock::now();

        timings.carryOver += seconds(t1 - t0);
        // The wait for lines is reported apart: 50 ms in the loop with 20 ms of waiting gives 30
        // ms of stores.
        timings.stores += seconds(t2 - t1) - waited;
        timings.waitingForLines += waited;
        timings.conversion += seconds(t3 - t2);
        timings.collection += seconds(t4 - t3);
        report.passes.push_back(record);
        if (progress) {
            progress(pass + 1, passCount);
        }
    }
    const auto endStart = Clock::now();
    // The worker is done once its last output was read, though the collector may still be busy
    // with it; RecordCollector::finish() waits for that.
    worker.end();
    timings.shutDown = seconds(Clock::now() - endStart);
}

}  // namespace ovra::job
