/*
 * Talks to a worker process through one status word in a shared job area: a request code is
 * written, and the first different value counts as the reply. A session is built with the area and
 * header, then started, then driven by requests, with lines put in before a store and output read
 * after a conversion, and finally ended. Waiting is shared by start and request, and it also
 * watches for interruption, the worker's death and the time-out. Replies other than the wanted one
 * end the job with JobFailed.
 */
#include "tools/ovraconv-job/WorkerDialogue.h"

#include <cstdio>
#include <optional>

#include "parent/ParentJob.h"
#include "platform/ObjectName.h"
#include "sharedarea/Status.h"
#include "tools/ovraconv-job/JobErrors.h"
#include "tools/ovraconv-job/OsFacilities.h"
#include "tools/joblib/MemoryEstimate.h"

namespace ovra::job {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

}  // namespace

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

// Follows the shell's convention of 128 plus the signal number: 137 gives "was killed by signal
// 9", while 128 itself and values from 160 up are reported as plain exit statuses.
std::string exitText(int status) {
    if (status > 128 && status < 160) {
        return "was killed by signal " + std::to_string(status - 128);
    }
    return "ended with exit status " + std::to_string(status);
}


// Members are destroyed in reverse order, so the worker goes before the area it works in.
struct WorkerSession::Parts {
    parent::JobArea area;
    std::optional<platform::ChildProcess> worker;
    Parts(const std::string& uid, std::size_t size) : area(uid, size) {}
};

WorkerSession::WorkerSession(const std::string& uid, const JobHeader& header, std::size_t mappingSize,
                             std::chrono::milliseconds timeout, std::function<void()> poll)
    : m_Uid(uid), m_Header(header), m_Timeout(timeout), m_Poll(std::move(poll)) {
    try {
        m_Parts = std::make_unique<Parts>(uid, mappingSize);
    } catch (const std::runtime_error& e) {
        throw JobRefused("cannot make the job area in " + platform::objectNamespace() + ": " +
                         e.what());
    }
    // Written before start() launches the worker, which therefore finds the header in place.
    m_Parts->area.writeHeader(header);
}

WorkerSession::~WorkerSession() {
    m_Parts.reset();  // the worker killed and reaped if it still runs, the area's files removed
    // A worker that was killed had no chance to remove its end event.
    platform::removeObjectName("OvraConExe_" + m_Uid);
}

void WorkerSession::start(const std::filesystem::path& program, std::int64_t parentId) {
    m_Parts->worker.emplace(parent::startWorker(program.string(), parentId, m_Uid));
    // Waits from 0, so the status word must still be 0 at launch; any other value would be taken
    // for the worker's first answer.
    const std::int32_t ready = awaitChange(0, "while setting up the job");
    if (ready == eAllocError) {
        throw JobFailed("the worker cannot allocate its buffers (eAllocError): " +
                        std::to_string(m_Header.m_PlateCount) + " band buffers of " +
                        std::to_string(m_Header.m_BandBufferSize) + " bytes");
    }
    if (ready != eReady) {
        throw JobFailed("the worker set up the job with " + statusText(ready) + " instead of " + statusText(eReady));
    }
}

// Returns the first status that differs from `from`, looking in slices of 5 ms so that the poll
// and the worker's state are checked between them. A reply seen in a slice wins over a deadline
// that passed during it.
std::int32_t WorkerSession::awaitChange(std::int32_t from, const std::string& what) {
    parent::JobArea& area = m_Parts->area;
    platform::ChildProcess& worker = *m_Parts->worker;
    m_Poll();
    // The sum has to fit the clock: printJob's longest time-out, 1e9 s, is 1e18 ns, below the
    // 9.2e18 a signed 64-bit count holds.
    const auto deadline = Clock::now() + m_Timeout;
    for (;;) {
        if (const auto reply = area.waitForChange(from, 5ms)) {
            return *reply;
        }
        // A signal from the terminal reaches the worker too; the run's
        // interruption comes before the worker's death it caused.
        m_Poll();
        if (!worker.running()) {
            const auto status = worker.wait(0ms);
            // It may have answered just before it ended.
            const std::int32_t last = area.readStatus();
            if (last != from) {
                return last;
            }
            // Asked again because an interruption may have arrived between the poll above and the
            // discovery that the worker is gone.
            m_Poll();
            throw JobFailed("the worker " + exitText(status.value_or(-1)) + " " + what);
        }
        if (Clock::now() >= deadline) {
            throw JobFailed("no reply from the worker within " + secondsText(m_Timeout.count() / 1000.0) + " " + what +
                            " (the status word still holds " + statusText(from) + ")");
        }
    }
}

// Whatever the worker is to use must be in the area before this call, since writing the code hands
// over the turn. `wanted` must differ from `code`, as only a change is noticed.
void WorkerSession::request(std::int32_t code, std::int32_t wanted, const std::string& what) {
    m_Parts->area.writeStatus(code);
    const std::int32_t reply = awaitChange(code, what);
    if (reply != wanted) {
        throw JobFailed("the worker answered " + statusText(code) + " " + what + " with " + statusText(reply) +
                        " instead of " + statusText(wanted));
    }
}

// The index in `rows` is the plate number, and each pointer must have `length` readable bytes.
void WorkerSession::putLine(std::span<const std::uint8_t* const> rows, std::size_t length) {
    parent::JobArea& area = m_Parts->area;
    // One hold of the lock for the line of every plate; the writes below
    // only count their takes.
    platform::ScopedLock hold(area.lock());
    for (std::size_t p = 0; p < rows.size(); ++p) {
        area.writeLine(static_cast<int>(p), std::span<const std::uint8_t>(rows[p], length));
    }
}

// Meant for the time between the conversion's reply and the next request, while the worker waits.
std::vector<std::uint8_t> WorkerSession::readOutput() { return m_Parts->area.readOutput(m_Header.m_OutputSize); }

// No status answers eEnd; the exit of the process does, and it must be 0. When this throws, the
// area and a worker still running are left to the destructor.
void WorkerSession::end() {
    m_Parts->area.writeStatus(eEnd);
    const auto status = m_Parts->worker->wait(m_Timeout);
    if (!status) {
        throw JobFailed("the worker did not end within " + secondsText(m_Timeout.count() / 1000.0) + " of eEnd");
    }
    if (*status != 0) {
        throw JobFailed("the worker " + exitText(*status) + " after eEnd");
    }
    m_Parts->area.remove();
}

}  // namespace ovra::job
