#pragma once
// One print job driven through its worker, the whole dialogue in a few
// calls: the job area made from the header, the worker started and waited
// for, pass after pass the carry-over, the stores and the conversion, and
// the end. Every reply is checked: a call returns only when the worker gave
// the reply its request calls for, and throws Error otherwise (the worker
// ended, no reply or no lock in time, another reply, a job area cut short).
// No call waits past the job's time-out, whatever the worker does with the
// lock, the job area, its children or its end. After a failure that ends
// the dialogue every later call throws Error (eOrder) naming that failure.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ovraconv/BandPlan.h"
#include "ovraconv/Error.h"
#include "ovraconv/JobArea.h"
#include "ovraconv/Worker.h"
#include "ovraconv/export.h"
#include "ovraconv/wire.h"

namespace ovraconv {

class JobFolder;

struct JobOptions {
    // The job identifier; empty: uniqueJobId().
    std::string uid;
    // Bytes of the job area; 0: as many as the header's regions need.
    std::size_t areaSize = 0;
    // How long each step of the dialogue may take: a reply, the worker's
    // end, a take of the job's lock.
    std::chrono::milliseconds replyTimeout{30000};
    // Where the job's named objects go, and what its worker finds in its
    // environment (a JobFolder of the caller's, which must outlive the job);
    // null: the process's object folder as it is when the job is made.
    const JobFolder* folder = nullptr;
    // The largest job area accepted, in bytes; 0: the memory the machine has
    // available when the job is made.
    std::uint64_t areaLimit = 0;
};

enum class EndBy {
    eRequest,  // eEnd in the status word
    eEvent,    // the worker's end event, signalled by name
};

class OVRACONV_API Job {
public:
    // Makes the job area and writes the header into it, with the status
    // word 0. Throws Error: eArgument for a header whose regions overlap,
    // do not fit the area or pass the worker's 32-bit sizes, or an area
    // larger than its limit; eSystem when the job's objects cannot be made.
    explicit Job(const JobHeader& header, const JobOptions& options = {});
    // Kills a worker that still runs and removes the job's names.
    ~Job();
    Job(Job&& other) noexcept;
    Job& operator=(Job&& other) noexcept;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Starts the worker and waits for its set-up: returns on eReady, throws
    // Error (eAllocError) on eAllocError.
    void startWorker(const std::string& program);
    // The same with findWorker().
    void startWorker();

    // Passes the job takes (passCount of its header).
    int passCount() const;
    // eCarryOverLine: sets up the next pass's band; says which scan lines
    // to store for it.
    Band carryOver();
    // Puts one scan line of every plate into the data region (plate i's
    // m_LineLength bytes at i * m_LineLength of `lines`) and sends
    // eStoreScrLine. True when the worker answered eFullSetScrLine (the band
    // is complete), false for eWaitScrLine; the worker must answer
    // eFullSetScrLine exactly at the band's last store (Error eReply
    // otherwise). Throws Error (eOrder) once the band is complete, and
    // (eArgument) for a line set of another size.
    bool storeLineSet(std::span<const std::uint8_t> lines);
    // eConvertAllPlate: the records of this pass are in the output region
    // when it returns.
    void convert();
    // The first into.size() bytes of the output region.
    void readOutput(std::span<std::uint8_t> into);
    // The whole output region (m_OutputSize bytes).
    std::vector<std::uint8_t> output();

    // Ends the worker and waits for its end; removes the job's names.
    // Throws Error: eWorkerEnded when its exit status is not 0, eTimeout
    // when it does not end in time (it is then killed). A worker whose exit
    // status cannot be had (kExitStatusUnknown) has ended as asked.
    void end(EndBy how = EndBy::eRequest);

    const std::string& uid() const;
    const JobHeader& header() const;
    // The parts, for what the calls above do not cover.
    JobArea& area();
    // Throws Error (eOrder) before startWorker().
    Worker& worker();

private:
    struct Impl;
    Impl& impl() const;
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace ovraconv
