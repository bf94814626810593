#pragma once
// The parts of a job that run while its lines come: the lines' way from the
// producer to the worker and out of the job again, the pass loop that feeds
// them to the worker, the collector that takes each pass's records into
// heads.bin and the rebuild, and the final rows whose coverage and pictures
// are made as soon as no later pass can reach them.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/jobcore/JobOutputs.h"
#include "tools/jobcore/JobReport.h"
#include "tools/jobcore/JobSetUp.h"
#include "tools/jobcore/WorkerDialogue.h"
#include "tools/joblib/BufferStore.h"
#include "tools/joblib/HelperThread.h"
#include "tools/joblib/Pictures.h"
#include "tools/joblib/PngWriter.h"
#include "tools/joblib/PrintRebuild.h"
#include "tools/joblib/Raster.h"
#include "tools/joblib/WorkPool.h"

namespace ovra::job {

// Where the page's lines are: written into the window by the producer,
// ready once halftoned (the worker may then have them), and released once
// their rows of the print are final and taken into the coverage and the
// pictures (their slots may then take new lines). Each count only grows.
// Every wait ends when the job stops, by throwing the reason it stopped for.
class LineFlow {
public:
    // `poll` is called every few milliseconds while the producer waits; it
    // may throw to end the wait.
    LineFlow(int height, int capacity, std::function<void()> poll);

    // The producer: waits until line `line` has a free slot; how many lines
    // from `line` on have one, at most `most`.
    int room(int line, int most);
    void written(int lines);
    // The halftoning: waits until more than `lines` lines are written; how
    // many are.
    int waitWritten(int lines);
    void ready(int lines);
    // The pass loop: waits until line `line` is ready; how many lines are.
    int waitReady(int line);
    // The final rows: lines [0, lines) are done with.
    void release(int lines);

    // The job ends: every wait from now on throws `why` (the first reason
    // given stays).
    void stop(std::exception_ptr why);
    // The reason the job stopped for, or null.
    std::exception_ptr stopped() const;
    // Throws the reason the job stopped for, if it did.
    void check() const;

private:
    template <typename Done>
    void waitUntil(std::unique_lock<std::mutex>& lock, Done done, bool polled);

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Height;
    int m_Capacity;
    int m_Written = 0;
    int m_Ready = 0;
    int m_Released = 0;
    std::exception_ptr m_Stop;
    std::function<void()> m_Poll;
};

// The rows of the print that no later pass can reach: their coverage is
// counted and their rows of the three pictures made, then their lines are
// released. Pictures are made in whole blocks of their scale.
//
// The rows are made on a thread of their own while the next pass is
// rebuilt: that pass reaches only rows below those made final before it,
// and the rebuild holds the rows of two passes' reach (see linesHeld), so
// the two never touch the same row.
class FinalRows {
public:
    // Creates preview.png, plates.png and passes.png in `outputs`; the
    // thread runs `threadStart` first.
    FinalRows(const PrintRebuild& rebuild, const Pictures& pictures, Outputs& outputs, WorkPool& pool,
              LineFlow& flow, const std::function<void()>& threadStart = {});
    ~FinalRows();
    FinalRows(const FinalRows&) = delete;
    FinalRows& operator=(const FinalRows&) = delete;

    // Rows [0, rows) are final (after a pass was rebuilt): they are made on
    // the thread once the rows handed over before are done. Called by one
    // thread, the one that rebuilds the passes, with nothing else rebuilt
    // meanwhile. Throws what made earlier rows fail.
    void reach(int rows);
    // Every row is final: the rest of the coverage and the pictures, which
    // are then finished. Throws what made earlier rows fail.
    void allDone();

    std::vector<PlateCoverage> coverage() const;
    double seconds() const { return m_Seconds; }
    // The pictures' files, finished, for putting in place.
    std::vector<std::unique_ptr<JobFile>> release();

private:
    void serve();
    // Waits until the rows handed over are done; throws what made them fail.
    void awaitDone();
    void take(int rows);
    PrintRebuild& rebuild() const { return const_cast<PrintRebuild&>(m_Rebuild); }

    const PrintRebuild& m_Rebuild;
    const Pictures& m_Pictures;
    WorkPool& m_Pool;
    LineFlow& m_Flow;
    std::vector<std::unique_ptr<JobFile>> m_Files;
    std::vector<std::unique_ptr<PngStream>> m_Streams;
    std::vector<PlateCoverage> m_Coverage;
    int m_Rows = 0;  // on the thread, or once it is idle
    int m_PictureRows = 0;
    double m_Seconds = 0;
    int m_Handed = 0;  // the caller's own

    std::function<void()> m_ThreadStart;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Asked = 0;
    int m_Done = 0;
    bool m_Closed = false;
    std::exception_ptr m_Error;
    std::optional<HelperThread> m_Thread;
};

// The records of each pass: to heads.bin, into the rebuild and on to the
// final rows, on a thread of their own while the worker goes on with the
// next pass.
class RecordCollector {
public:
    RecordCollector(JobFile& heads, PrintRebuild& rebuild, FinalRows& finalRows, LineFlow& flow,
                    const std::function<void()>& threadStart);
    ~RecordCollector();
    RecordCollector(const RecordCollector&) = delete;
    RecordCollector& operator=(const RecordCollector&) = delete;

    // The output regions a job holds at once: the one the pass loop fills,
    // one queued, and the one the collector works on.
    static constexpr int kRegionsHeld = 3;

    // Hands a pass's output region over; waits while one is still queued
    // (each region held is as large as the job area's output). Throws the
    // reason the job stopped for, if it did.
    void push(int pass, std::vector<std::uint8_t> output);
    // A buffer for the next pass's output region, from the regions done.
    std::vector<std::uint8_t> spare();
    // Adds a buffer for spare() to give out.
    void addSpare(std::vector<std::uint8_t> buffer) { m_Spare.give(std::move(buffer)); }
    // Waits until every pass handed over is done; the per-pass figures.
    std::vector<PassStats> finish();
    // Drops what is queued; the thread ends after the pass it works on.
    void abandon();

    double busySeconds() const { return m_BusySeconds; }

private:
    struct Item {
        int pass = 0;
        std::vector<std::uint8_t> output;
    };
    void serve();

    JobFile& m_Heads;
    PrintRebuild& m_Rebuild;
    FinalRows& m_FinalRows;
    LineFlow& m_Flow;
    std::function<void()> m_ThreadStart;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<Item> m_Queue;
    BufferStore m_Spare;
    std::vector<PassStats> m_Stats;
    bool m_Busy = false;
    bool m_Closed = false;
    bool m_Abandoned = false;
    double m_BusySeconds = 0;
    std::optional<HelperThread> m_Thread;
};

// The pass loop: every pass's carry-over, the stores of the lines its band
// needs as they become ready, the conversion, and the records handed to the
// collector; the worker is ended after the last pass. Fills the report's
// passes and the worker's timings; `progress` hears of every pass done.
void runPasses(const JobPlan& plan, const PageWindow& window, LineFlow& flow, WorkerSession& worker,
               RecordCollector& collector, JobReport& report, const std::function<void(int, int)>& progress);

}  // namespace ovra::job
