#include "tools/jobcore/WorkerDialogue.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "ovraconv/JobArea.h"
#include "ovraconv/Worker.h"
#include "ovraconv/wire.h"
#include "platform/ObjectName.h"
#include "platform/Interruption.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tools/joblib/Printable.h"
#include "tools/jobcore/JobErrors.h"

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
    const char* name = ovraconv::statusName(code);
    return name != nullptr ? std::string(name) + " (" + std::to_string(code) + ")" : std::to_string(code);
}

std::string exitText(int status) {
    if (status > 128 && status < 160) {
        return "was killed by signal " + std::to_string(status - 128);
    }
    return "ended with exit status " + std::to_string(status);
}

// The worker is declared after the area: it ends (killed and reaped if it
// still runs) before the area removes the job's names, its end event among
// them, which a killed worker leaves behind.
// The handle of the worker's process, opened as it starts (before anything
// here can reap it, so the number names this worker), is what the end waits
// on beside the interruptions.
struct WorkerSession::Parts {
    ovraconv::JobArea area;
    std::optional<ovraconv::Worker> worker;
    platform::ProcessHandle process;
    Parts(const std::string& uid, std::size_t size) : area(uid, size) {}
};

WorkerSession::WorkerSession(const std::string& uid, const JobHeader& header, std::size_t mappingSize,
                             std::chrono::milliseconds timeout, std::function<void()> poll)
    : m_Uid(uid), m_Header(header), m_Timeout(timeout), m_Poll(std::move(poll)) {
    try {
        m_Parts = std::make_unique<Parts>(uid, mappingSize);
    } catch (const std::runtime_error& e) {
        throw JobRefused("cannot make the job area in " + printable(platform::objectNamespace()) + ": " +
                         printable(e.what()));
    }
    m_Parts->area.writeHeader(header);
}

WorkerSession::~WorkerSession() = default;

void WorkerSession::launch(const std::filesystem::path& program, std::int64_t parentId,
                           const std::vector<std::string>& environment) {
    try {
        m_Parts->worker.emplace(
            ovraconv::Worker::start(platform::utf8Of(program), parentId, m_Parts->area, environment));
    } catch (const ovraconv::Error& e) {
        throw JobFailed(e.what());
    }
    m_Parts->process = platform::ProcessHandle::open(m_Parts->worker->id());
}

void WorkerSession::awaitSetUp() {
    const std::int32_t ready = awaitChange(0, [] { return std::string("while setting up the job"); });
    if (ready == ovraconv::eAllocError) {
        throw JobFailed("the worker cannot allocate its buffers (eAllocError): " +
                        std::to_string(m_Header.m_PlateCount) + " band buffers of " +
                        std::to_string(m_Header.m_BandBufferSize) + " bytes");
    }
    if (ready != ovraconv::eReady) {
        throw JobFailed("the worker set up the job with " + statusText(ready) + " instead of " +
                        statusText(ovraconv::eReady));
    }
}

std::int32_t WorkerSession::awaitChange(std::int32_t from, const Where& where) {
    ovraconv::JobArea& area = m_Parts->area;
    ovraconv::Worker& worker = *m_Parts->worker;
    m_Poll();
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
            m_Poll();
            // The library keeps what the worker wrote on its standard output.
            const std::string said = worker.output();
            throw JobFailed("the worker " + exitText(status.value_or(-1)) + " " + where() +
                            (said.empty() ? std::string() : "; it wrote: " + said.substr(0, said.find_last_not_of('\n') + 1)));
        }
        if (Clock::now() >= deadline) {
            throw JobFailed("no reply from the worker within " + secondsText(m_Timeout.count() / 1000.0) + " " + where() +
                            " (the status word still holds " + statusText(from) + ")");
        }
    }
}

void WorkerSession::request(std::int32_t code, std::int32_t wanted, const Where& where) {
    m_Parts->area.writeStatus(code);
    expectReply(code, wanted, where);
}

void WorkerSession::expectReply(std::int32_t code, std::int32_t wanted, const Where& where) {
    const std::int32_t reply = awaitChange(code, where);
    if (reply != wanted) {
        throw JobFailed("the worker answered " + statusText(code) + " " + where() + " with " + statusText(reply) +
                        " instead of " + statusText(wanted));
    }
}

void WorkerSession::store(std::span<const std::uint8_t* const> rows, std::size_t length, std::int32_t wanted,
                          const Where& where) {
    ovraconv::JobArea& area = m_Parts->area;
    {
        // One hold of the lock for the line of every plate and the request;
        // the writes below only count their takes.
        const ovraconv::LockHold hold = area.hold();
        for (std::size_t p = 0; p < rows.size(); ++p) {
            area.writeLine(static_cast<int>(p), std::span<const std::uint8_t>(rows[p], length));
        }
        area.writeStatus(ovraconv::eStoreScrLine);
    }
    expectReply(ovraconv::eStoreScrLine, wanted, where);
}

void WorkerSession::readOutput(std::vector<std::uint8_t>& into) {
    into.resize(static_cast<std::size_t>(m_Header.m_OutputSize));
    m_Parts->area.readOutput(std::span<std::uint8_t>(into));
}

void WorkerSession::abandon() noexcept {
    try {
        if (m_Parts->worker) {
            m_Parts->worker->kill();
            m_Parts->worker->wait(m_Timeout);
        }
        m_Parts->area.remove();
    } catch (...) {
        // The area's names go with the session all the same.
    }
}

void WorkerSession::end() {
    m_Parts->area.writeStatus(ovraconv::eEnd);
    // In short steps, each ended at once by the worker's end or by an
    // interruption of this process (the poll then ends the job), and with a
    // poll between them for a job stopped otherwise (a cancellation).
    const auto deadline = Clock::now() + m_Timeout;
    std::optional<int> status;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        platform::waitUnlessInterrupted(m_Parts->process.nativeHandle(), std::clamp(left, 0ms, 20ms));
        m_Poll();
        status = m_Parts->worker->wait(0ms);
        if (status || Clock::now() >= deadline) {
            break;
        }
    }
    if (!status) {
        throw JobFailed("the worker did not end within " + secondsText(m_Timeout.count() / 1000.0) + " of eEnd");
    }
    if (*status != 0) {
        throw JobFailed("the worker " + exitText(*status) + " after eEnd");
    }
    m_Parts->area.remove();
}

}  // namespace ovra::job
