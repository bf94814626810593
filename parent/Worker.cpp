/*
 * Starts a job's worker with its standard output on a pipe, follows it to its end and puts its
 * exit status into words. Every start overload ends in Impl::launch; those given a JobArea also
 * pass on the environment entries that lead the worker to the area's names. No thread reads the
 * pipe: running, wait and output drain it when called, so a parent should call one of them
 * regularly while the worker writes.
 */
#include "ovraconv/Worker.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ovraconv/JobArea.h"
#include "parent/JobAreaImpl.h"
#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/Pipe.h"
#include "platform/Process.h"

namespace ovraconv {

namespace platform = ovra::platform;

namespace {

// What is kept of the worker's standard output.
constexpr std::size_t kOutputKept = 4096;

}  // namespace

struct Worker::Impl {
    platform::ChildProcess process;
    // The read end of the worker's standard output.
    platform::Pipe output;
    std::string kept;

    // Takes what the worker has written so far, so that its writes never
    // wait for a full pipe; beyond what is kept it is dropped.
    void collect() {
        for (std::string more = output.readAvailable(64 * 1024); !more.empty();
             more = output.readAvailable(64 * 1024)) {
            // Keeps the first 4096 bytes: with 4000 kept and 200 read, 96 are appended, and from
            // then on 0. The inner min stops the unsigned subtraction from wrapping.
            kept.append(more, 0, std::min(more.size(), kOutputKept - std::min(kept.size(), kOutputKept)));
        }
    }

    // The pipe is made first because the child gets its write end at spawn. A failure of either
    // throws, so an Impl exists only with a started process.
    static std::unique_ptr<Impl> launch(const std::string& program, std::vector<std::string> arguments,
                                        std::vector<std::string> environment) {
        auto pipe = platform::Pipe::create();
        if (!pipe) {
            throw Error(ErrorCode::eSystem, "cannot start the worker " + program + ": " + pipe.reason());
        }
        platform::ChildProcess::Options options;
        options.argumentsOnly = true;
        options.standardOutput = pipe->writeEnd();
        options.environment = std::move(environment);
        auto process = platform::ChildProcess::spawn(program, arguments, options);
        if (!process) {
            throw Error(ErrorCode::eSystem, "cannot start the worker " + program + ": " + process.reason());
        }
        // The worker has its copy; with this one closed, nothing but the
        // worker (and what it starts) writes into the pipe.
        pipe->closeWriteEnd();
        return std::unique_ptr<Impl>(new Impl{std::move(*process), std::move(*pipe), {}});
    }
};

Worker::Worker(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl)) {}

Worker Worker::start(const std::string& program, std::int64_t parentId, const std::string& uid) {
    // With no area given, no entries for its folder or registry are passed; an area made with a
    // JobFolder needs an overload that takes the area.
    return Worker(Impl::launch(program, {std::to_string(parentId), uid}, {}));
}

Worker Worker::start(const std::string& program, const std::string& uid) {
    return start(program, currentProcessId(), uid);
}

Worker Worker::start(const std::string& program, std::int64_t parentId, const JobArea& area) {
    return Worker(Impl::launch(program, {std::to_string(parentId), area.uid()}, area.impl().workerEnvironment));
}

Worker Worker::start(const std::string& program, const JobArea& area) {
    return start(program, currentProcessId(), area);
}

// Merges the area's entries with the caller's; where both set the same variable, the caller's
// value wins and the area's entry is left out.
Worker Worker::start(const std::string& program, std::int64_t parentId, const JobArea& area,
                     const std::vector<std::string>& environment) {
    std::vector<std::string> all;
    for (const std::string& item : area.impl().workerEnvironment) {
        // The name keeps its equals sign so that only whole names match: "DIR=/a" gives "DIR=",
        // which matches "DIR=/b" but not "DIRS=/c".
        const std::string name = item.substr(0, item.find('=') + 1);
        if (std::none_of(environment.begin(), environment.end(),
                         [&](const std::string& change) { return change.compare(0, name.size(), name) == 0; })) {
            all.push_back(item);
        }
    }
    all.insert(all.end(), environment.begin(), environment.end());
    return Worker(Impl::launch(program, {std::to_string(parentId), area.uid()}, std::move(all)));
}

// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
Worker::Worker(Worker&& other) noexcept = default;
Worker& Worker::operator=(Worker&& other) noexcept = default;
Worker::~Worker() = default;

std::int32_t Worker::id() const { return m_Impl ? m_Impl->process.id() : -1; }

bool Worker::running() {
    if (!m_Impl) {
        return false;
    }
    m_Impl->collect();
    return m_Impl->process.running();
}

std::optional<int> Worker::wait(std::chrono::milliseconds timeout) {
    if (!m_Impl) {
        throw Error(ErrorCode::eOrder, "this worker has been moved away");
    }
    // Drained before the wait to make room in the pipe, and again after it to take what the worker
    // wrote meanwhile.
    m_Impl->collect();
    const std::optional<int> status = m_Impl->process.wait(timeout);
    m_Impl->collect();
    return status;
}

// Returns a copy and clears nothing, so a later call gives the same text or a longer one, up to
// the kept limit.
std::string Worker::output() {
    if (!m_Impl) {
        return {};
    }
    m_Impl->collect();
    return m_Impl->kept;
}

void Worker::kill() {
    if (m_Impl) {
        m_Impl->process.kill();
    }
}

// The environment variable goes before the PATH, and an empty one counts as unset. Its value is
// not checked here, so a wrong path shows only when the worker is started.
std::string findWorker() {
    if (const auto named = platform::environmentVariable("OVRACONV_WORKER"); named && !named->empty()) {
        return *named;
    }
    if (auto found = platform::findProgramOnPath("OvraConvExe")) {
        return *found;
    }
    throw Error(ErrorCode::eNoWorker,
                "no worker program: OVRACONV_WORKER is not set and there is no OvraConvExe on the PATH");
}

std::string describeExitStatus(int status) {
    // A Linux worker ends with 0 to 255 (-1 reads 255 there), a Windows one
    // with its 32-bit code; a POSIX child killed by a signal reads 128 + it.
    const char* meaning = nullptr;
    // Each pair is one code in two forms: POSIX keeps the low 8 bits, so -2 arrives as 254 and -4
    // as 252.
    switch (status) {
        case 0: meaning = "an ordinary end"; break;
        case 255:
        case -1:
            meaning = "its command line was not the parent's identifier and the job identifier, or it could not make "
                      "its terminate event";
            break;
        case 254:
        case -2:
            meaning = "it could not have the job's lock, mapping or end event as the job's own, the job area was cut "
                      "short, or another worker serves the job";
            break;
        case 253:
        case -3: meaning = "it found its parent process gone"; break;
        case 252:
        case -4: meaning = "an exception other than a standard one, such as an unreadable configuration file"; break;
        case kExitStatusUnknown:
            return "an exit status that cannot be had: the system reaped the worker itself (this process ignores "
                   "SIGCHLD), or another part of this process collected its end";
        default: break;
    }
    const std::string text = "exit status " + std::to_string(status);
    if (meaning != nullptr) {
        return text + " (" + meaning + ")";
    }
    // Covers 129 to 159, that is signals 1 to 31: 137 reads as signal 9. The codes named above lie
    // outside this range.
    if (status > 128 && status < 160) {
        return text + " (killed by signal " + std::to_string(status - 128) + ")";
    }
    return text;
}

std::uint32_t currentProcessId() { return platform::currentProcessId(); }

}  // namespace ovraconv
