#include "ovraconv/Job.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace ovraconv {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The worker's sizes are 32-bit byte counts.
constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

std::string codeText(std::int32_t code) {
    const char* name = statusName(code);
    return name != nullptr ? std::string(name) + " (" + std::to_string(code) + ")" : std::to_string(code);
}

std::string millisecondsText(std::chrono::milliseconds time) { return std::to_string(time.count()) + " ms"; }

// The header problems that would have the worker read or write outside the
// job area; empty when there are none.
std::string headerProblem(const JobHeader& h, std::uint64_t areaSize) {
    if (h.m_LineLength < 1) {
        return "a scan line needs at least one byte (m_LineLength " + std::to_string(h.m_LineLength) + ")";
    }
    if (h.m_PlateCount < 0 || h.m_PlateCount > kMaxPlates) {
        return "a job has 0 to " + std::to_string(kMaxPlates) + " plates (m_PlateCount " +
               std::to_string(h.m_PlateCount) + ")";
    }
    const std::uint64_t dataBytes = std::uint64_t(h.m_PlateCount) * std::uint64_t(h.m_LineLength);
    if (h.m_OutputOffset < dataBytes) {
        return "the output region at m_OutputOffset " + std::to_string(h.m_OutputOffset) +
               " overlaps the data region of " + std::to_string(dataBytes) + " bytes (m_PlateCount x m_LineLength)";
    }
    if (h.m_OutputSize >= k4GiB || h.m_BandBufferSize < 0 || std::uint64_t(h.m_BandBufferSize) >= k4GiB) {
        return "m_OutputSize and m_BandBufferSize are 32-bit byte counts for the worker";
    }
    if (h.m_PlateCount > 1 && h.m_OutputSize < std::uint64_t(h.m_PlateStride) * std::uint64_t(h.m_PlateCount - 1)) {
        return "the output region of " + std::to_string(h.m_OutputSize) + " bytes ends before the records of the " +
               "last plate begin (m_PlateStride " + std::to_string(h.m_PlateStride) + ")";
    }
    if (jobAreaSize(h) > areaSize) {
        return "a job area of " + std::to_string(areaSize) + " bytes is smaller than the " +
               std::to_string(jobAreaSize(h)) + " bytes the header's regions need";
    }
    return {};
}

// How long one look at the lock or the status word lasts before the worker
// is looked at again.
constexpr auto kLook = 5ms;

JobAreaOptions areaOptions(const JobOptions& options) {
    JobAreaOptions area;
    area.folder = options.folder;
    area.sizeLimit = options.areaLimit;
    area.lockTimeout = options.replyTimeout;
    return area;
}

}  // namespace

struct Job::Impl {
    JobHeader header;
    std::chrono::milliseconds timeout;
    JobArea area;
    BandPlan plan;
    std::optional<Worker> worker;
    enum class State { eNoWorker, eServing, eEnded, eFailed } state = State::eNoWorker;
    std::string failure;             // what ended the dialogue, for later calls
    int pass = -1;                   // the pass carried over last
    std::int64_t storesLeft = 0;     // of its band, as the plan says
    bool bandFull = false;           // the worker said eFullSetScrLine

    Impl(const JobHeader& h, const JobOptions& options, std::size_t size)
        : header(h), timeout(options.replyTimeout),
          area(options.uid.empty() ? uniqueJobId() : options.uid, size, areaOptions(options)), plan(h) {}

    void requireServing(const char* what) {
        switch (state) {
            case State::eServing: return;
            case State::eNoWorker:
                throw Error(ErrorCode::eOrder, std::string("cannot ") + what + " before the worker has started");
            case State::eEnded:
                throw Error(ErrorCode::eOrder, std::string("cannot ") + what + ": the job has ended");
            case State::eFailed:
                throw Error(ErrorCode::eOrder, std::string("cannot ") + what + ": the job failed earlier: " + failure);
        }
    }

    // Ends the dialogue with `error`: the worker cannot be trusted to be in
    // step with this side any more.
    [[noreturn]] void fail(const Error& error) {
        state = State::eFailed;
        failure = error.what();
        throw error;
    }

    // Runs one step on the job area; a failure of the area itself (a cut
    // short or a lock kept too long) ends the dialogue. A refused argument
    // does not.
    template <class Step>
    auto onArea(Step&& step) -> decltype(step()) {
        try {
            return step();
        } catch (const Error& error) {
            if (error.code() == ErrorCode::eArgument) {
                throw;
            }
            fail(error);
        }
    }

    // "; it wrote on its standard output: ..." for a message about its end,
    // when it wrote anything there.
    std::string workerSaid() {
        const std::string said = worker->output();
        const std::size_t end = said.find_last_not_of("\r\n");
        return end == std::string::npos ? std::string() : "; it wrote on its standard output: " + said.substr(0, end + 1);
    }

    [[noreturn]] void failEnded(const std::string& what) {
        const int status = worker->wait(0ms).value_or(kExitStatusUnknown);
        std::string said = workerSaid();
        if (said.empty() && status == 0) {
            // A worker ends with 0 without a reply only after it said why.
            said = "; it wrote nothing on its standard output";
        }
        fail(Error(ErrorCode::eWorkerEnded, "the worker ended " + what + " with " + describeExitStatus(status) + said,
                   status));
    }

    // Holds the job's lock for one step, waiting at most until `deadline`
    // and watching the worker meanwhile: a worker that ended while the lock
    // stays taken left a process behind that holds it.
    LockHold hold(Clock::time_point deadline, const std::string& what) {
        for (;;) {
            if (auto held = onArea([&] { return area.tryHold(kLook); })) {
                return std::move(*held);
            }
            if (worker && !worker->running()) {
                failEnded(what + " (and the job's lock is kept by a process it left behind)");
            }
            if (Clock::now() >= deadline) {
                fail(Error(ErrorCode::eTimeout, "the job's lock was kept by another process (the worker, or one it "
                                                "left behind) for longer than " +
                                                    millisecondsText(timeout) + " " + what));
            }
        }
    }

    void write(std::int32_t code, Clock::time_point deadline, const std::string& what) {
        const LockHold held = hold(deadline, what);
        onArea([&] { area.writeStatus(code); });
    }

    // Waits for the status word to leave `from`, watching the worker.
    std::int32_t awaitChange(std::int32_t from, Clock::time_point deadline, const std::string& what) {
        // The worker's end is looked at before the word is looked at again:
        // a reply it wrote before it ended is always seen.
        for (bool ended = false;; ended = !worker->running()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const auto look = ended ? 0ms : std::clamp(left, 0ms, kLook);
            if (const auto reply = onArea([&] { return area.waitForChange(from, look); })) {
                return *reply;
            }
            if (ended) {
                failEnded(what);
            }
            // A worker that ended meanwhile is told as its end, next time round.
            if (Clock::now() >= deadline && worker->running()) {
                // Whether the word still holds the request, or the lock could
                // not be had to read what it holds.
                const bool lockFree = onArea([&] { return area.tryHold(0ms).has_value(); });
                fail(Error(ErrorCode::eTimeout,
                           lockFree ? "no reply from the worker within " + millisecondsText(timeout) + " " + what +
                                          "; the status word still holds " + codeText(from)
                                    : "the job's lock was kept by another process (the worker, or one it left "
                                      "behind) for longer than " +
                                          millisecondsText(timeout) + " " + what));
            }
        }
    }

    std::int32_t send(std::int32_t code, const std::string& what) {
        const auto deadline = Clock::now() + timeout;
        write(code, deadline, what);
        return awaitChange(code, deadline, what);
    }

    void expect(std::int32_t code, std::int32_t reply, std::int32_t wanted, const std::string& what) {
        if (reply != wanted) {
            fail(Error(ErrorCode::eReply, "the worker answered " + codeText(code) + " " + what + " with " +
                                              codeText(reply) + " instead of " + codeText(wanted)));
        }
    }
};

Job::Job(const JobHeader& header, const JobOptions& options) {
    const std::uint64_t size = options.areaSize != 0 ? options.areaSize : jobAreaSize(header);
    if (const std::string problem = headerProblem(header, size); !problem.empty()) {
        throw Error(ErrorCode::eArgument, "the job header cannot be served: " + problem);
    }
    if (size > SIZE_MAX) {
        throw Error(ErrorCode::eArgument, "a job area of " + std::to_string(size) + " bytes does not fit this process");
    }
    m_Impl = std::make_unique<Impl>(header, options, static_cast<std::size_t>(size));
    m_Impl->header.m_Status = 0;
    m_Impl->area.writeHeader(m_Impl->header);
}

Job::~Job() = default;
Job::Job(Job&& other) noexcept = default;
Job& Job::operator=(Job&& other) noexcept = default;

Job::Impl& Job::impl() const {
    if (!m_Impl) {
        throw Error(ErrorCode::eOrder, "this job has been moved away");
    }
    return *m_Impl;
}

void Job::startWorker(const std::string& program) {
    Impl& job = impl();
    if (job.state != Impl::State::eNoWorker) {
        throw Error(ErrorCode::eOrder, "the worker of job " + job.area.uid() + " has been started already");
    }
    job.worker = Worker::start(program, job.area);
    job.state = Impl::State::eServing;
    const std::string what = "while setting up the job";
    const std::int32_t ready = job.awaitChange(0, Clock::now() + job.timeout, what);
    if (ready == eAllocError) {
        // A worker that cannot serve the job still waits for its end.
        job.write(eEnd, Clock::now() + job.timeout, what);
        if (!job.worker->wait(job.timeout)) {
            job.worker->kill();
        }
        job.area.remove();
        job.fail(Error(ErrorCode::eAllocError,
                       "the worker cannot serve the job (eAllocError): it cannot allocate " +
                           std::to_string(job.header.m_PlateCount) + " band buffers of " +
                           std::to_string(job.header.m_BandBufferSize) + " bytes, or the header is one it refuses"));
    }
    job.expect(0, ready, eReady, what);
}

void Job::startWorker() { startWorker(findWorker()); }

int Job::passCount() const { return ovraconv::passCount(impl().header); }

Band Job::carryOver() {
    Impl& job = impl();
    job.requireServing("carry over");
    const Band band = job.plan.next();
    const std::string what = "before pass " + std::to_string(band.pass);
    job.expect(eCarryOverLine, job.send(eCarryOverLine, what), eCarryOverLineDone, what);
    job.pass = band.pass;
    job.storesLeft = band.linesToStore;
    job.bandFull = false;
    return band;
}

bool Job::storeLineSet(std::span<const std::uint8_t> lines) {
    Impl& job = impl();
    job.requireServing("store a line set");
    const std::size_t lineLength = static_cast<std::size_t>(job.header.m_LineLength);
    const std::size_t plates = static_cast<std::size_t>(job.header.m_PlateCount);
    if (lines.size() != plates * lineLength) {
        throw Error(ErrorCode::eArgument, "a line set is " + std::to_string(plates) + " plates of " +
                                              std::to_string(lineLength) + " bytes, not " +
                                              std::to_string(lines.size()) + " bytes");
    }
    if (job.bandFull || job.storesLeft == 0) {
        throw Error(ErrorCode::eOrder, "the band of this pass is complete (or no pass has been carried over): a "
                                       "store now would pass the end of the worker's band");
    }
    const std::string what = "to a store (" + std::to_string(job.storesLeft) + " left in the band of pass " +
                             std::to_string(job.pass) + ")";
    const auto deadline = Clock::now() + job.timeout;
    {
        // The lines of every plate in one hold, so the worker never sees
        // half a line set.
        const LockHold held = job.hold(deadline, what);
        for (std::size_t plate = 0; plate < plates; ++plate) {
            job.onArea([&] { job.area.writeLine(static_cast<int>(plate), lines.subspan(plate * lineLength, lineLength)); });
        }
    }
    job.write(eStoreScrLine, deadline, what);
    const std::int32_t reply = job.awaitChange(eStoreScrLine, deadline, what);
    // The band is complete exactly at the last store the plan asks for.
    job.expect(eStoreScrLine, reply, job.storesLeft == 1 ? eFullSetScrLine : eWaitScrLine, what);
    --job.storesLeft;
    job.bandFull = reply == eFullSetScrLine;
    return job.bandFull;
}

void Job::convert() {
    Impl& job = impl();
    job.requireServing("convert");
    job.expect(eConvertAllPlate, job.send(eConvertAllPlate, "to a conversion"), eConvertAllPlateDone,
               "to a conversion");
}

void Job::readOutput(std::span<std::uint8_t> into) {
    Impl& job = impl();
    job.requireServing("read the output region");
    const std::string what = "while the output region was read";
    const LockHold held = job.hold(Clock::now() + job.timeout, what);
    job.onArea([&] { job.area.readOutput(into); });
}

std::vector<std::uint8_t> Job::output() {
    std::vector<std::uint8_t> records(static_cast<std::size_t>(impl().header.m_OutputSize));
    readOutput(records);
    return records;
}

void Job::end(EndBy how) {
    Impl& job = impl();
    job.requireServing("end the job");
    if (how == EndBy::eRequest) {
        job.write(eEnd, Clock::now() + job.timeout, "at the end request");
    } else if (!job.area.signalEnd() && job.worker->running()) {
        job.fail(Error(ErrorCode::eSystem, "cannot signal the end event of job " + job.area.uid()));
    }
    const auto status = job.worker->wait(job.timeout);
    if (!status) {
        job.worker->kill();
        job.fail(Error(ErrorCode::eTimeout,
                       "the worker did not end within " + millisecondsText(job.timeout) +
                           " of the end request; it has been killed",
                       job.worker->wait(job.timeout)));
    }
    job.area.remove();
    // A status that cannot be had is no failure: the end came as asked.
    if (*status != 0 && *status != kExitStatusUnknown) {
        job.fail(Error(ErrorCode::eWorkerEnded,
                       "the worker ended after the end request with " + describeExitStatus(*status) +
                           job.workerSaid(),
                       *status));
    }
    job.state = Impl::State::eEnded;
}

const std::string& Job::uid() const { return impl().area.uid(); }
const JobHeader& Job::header() const { return impl().header; }
JobArea& Job::area() { return impl().area; }

Worker& Job::worker() {
    if (!impl().worker) {
        throw Error(ErrorCode::eOrder, "the worker has not been started");
    }
    return *impl().worker;
}

}  // namespace ovraconv
