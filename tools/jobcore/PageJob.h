#pragma once
// One page printed through a real OvraConvExe worker, handed over line by
// line: the job core that the job driver and the printer application share.
//
// Making a PageJob sets the whole job up: it checks the settings against the
// page's shape, lays the job out, weighs its memory, holds the output folder
// and starts a worker for it, named the job's plate list; the worker sets
// itself up while the first lines come. The page's scan lines come in
// order, from the top, one call per line (pushLine, pushSamples) or a block
// of lines written in place (lineRoom, commitLines). Each line is halftoned as it comes, stored
// into the worker's band when the head reaches it, and dropped once the last
// pass that covers it has been rebuilt from the records: the job's memory is
// the head's band, the job area and the pictures' buffers, whatever the
// page's length. Alongside, every pass's records go to heads.bin, are read
// back into the print, and the coverage and the three pictures are made as
// the rows of the print become final. finish() runs the passes that need no
// new line, ends the worker and puts every file in place at once.
//
//   ovra::job::PageJob job(settings, shape);
//   for (int y = 0; y < shape.height; ++y) job.pushSamples(lineOf(y));
//   const ovra::job::JobReport report = job.finish();
//
// Threads: the calls that hand lines over and finish() are made by one
// thread at a time (the producer); cancel() may be called from any thread.
// A job keeps no state outside itself: several jobs may run in one process,
// each on a thread of its own. Each job has its own pool of helper threads
// and its own worker, given its settings in its own environment.
//
// Failures: the constructor throws JobRefused when the job cannot run as
// asked (nothing is left behind) and JobFailed when its worker cannot be
// started. Later calls throw JobFailed when the job fails (the worker cannot
// set the job up, ends or answers wrongly, a record does not add up, an
// output cannot be written),
// JobCancelled once cancel() was called, and whatever the poll hook threw.
// After any of these the worker has ended and none of the job's files
// remain; a failure (not a cancellation) also removes an earlier run's
// outputs from the folder, so that none of them passes for this job's.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/jobcore/JobErrors.h"
#include "tools/jobcore/JobReport.h"
#include "tools/jobcore/JobSettings.h"

namespace ovra::job {

struct JobPlan;

struct JobHooks {
    // Called often while the job waits (for the worker, for room for a
    // line) and between its steps, with where the job is ("while waiting
    // for the worker"); it may throw to end the job, as an interruption
    // does. Called on the job's own threads too.
    std::function<void(const std::string& during)> poll;
    // Passes done of the job's passes, after each pass (on a thread of the
    // job's own).
    std::function<void(int done, int total)> progress;
    // Runs first on every thread the job starts.
    std::function<void()> threadStart;
};

// Room for lines written in place: line i of plate p starts at
// plates[p] + i * stride and holds the page's width in bytes, the ink
// levels (0 no ink).
struct LineRoom {
    int lines = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t*> plates;
};

class PageJob {
public:
    PageJob(const JobSettings& settings, const PageShape& shape, JobHooks hooks = {});
    // Cancels a job that has not finished.
    ~PageJob();
    PageJob(const PageJob&) = delete;
    PageJob& operator=(const PageJob&) = delete;

    // The job as it was laid out; notes for the user (a reduced picture
    // scale, a plate mode without windows of its own) are in plan().notes.
    const JobPlan& plan() const;
    int plates() const;
    int width() const;
    int height() const;
    // The lines handed over so far.
    int linesPushed() const;

    // The next scan line as a row of every plate, in plate order: ink
    // levels, width() bytes each.
    void pushLine(std::span<const std::uint8_t* const> plateRows);
    // The next scan line as the page's samples (PageShape::samples):
    // width() pixels, interleaved.
    void pushSamples(std::span<const std::uint8_t> samples);

    // Room for the next lines, at least one and at most `most`, waiting
    // until the job has dropped lines enough; write them, then commit.
    LineRoom lineRoom(int most);
    // The first `lines` lines of the last room are written.
    void commitLines(int lines);

    // After the last line: runs the last passes, ends the worker, writes
    // job.json and puts every file in place. Throws JobFailed when the page
    // has not had all its lines.
    JobReport finish();

    // Ends the job at once: the worker is ended, the job's files removed,
    // and every call that waits returns by throwing JobCancelled. Any
    // thread, any time; a finished job stays as it is.
    void cancel() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace ovra::job
