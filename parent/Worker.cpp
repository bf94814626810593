#include "ovraconv/Worker.h"

#include <utility>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/Process.h"

namespace ovraconv {

namespace platform = ovra::platform;

struct Worker::Impl {
    platform::ChildProcess process;
};

Worker::Worker(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl)) {}

Worker Worker::start(const std::string& program, std::int64_t parentId, const std::string& uid) {
    return start(program, parentId, uid, {});
}

Worker Worker::start(const std::string& program, std::int64_t parentId, const std::string& uid,
                     const std::vector<std::string>& environment) {
    auto process = platform::ChildProcess::spawn(program, {std::to_string(parentId), uid},
                                                 {.argumentsOnly = true, .environment = environment});
    if (!process) {
        throw Error(ErrorCode::eSystem, "cannot start the worker " + program + ": " + process.reason());
    }
    return Worker(std::unique_ptr<Impl>(new Impl{std::move(*process)}));
}

Worker Worker::start(const std::string& program, const std::string& uid) {
    return start(program, currentProcessId(), uid);
}

Worker::Worker(Worker&& other) noexcept = default;
Worker& Worker::operator=(Worker&& other) noexcept = default;
Worker::~Worker() = default;

std::int32_t Worker::id() const { return m_Impl ? m_Impl->process.id() : -1; }

bool Worker::running() { return m_Impl && m_Impl->process.running(); }

std::optional<int> Worker::wait(std::chrono::milliseconds timeout) {
    if (!m_Impl) {
        throw Error(ErrorCode::eOrder, "this worker has been moved away");
    }
    return m_Impl->process.wait(timeout);
}

void Worker::kill() {
    if (m_Impl) {
        m_Impl->process.kill();
    }
}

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
        default: break;
    }
    const std::string text = "exit status " + std::to_string(status);
    if (meaning != nullptr) {
        return text + " (" + meaning + ")";
    }
    if (status > 128 && status < 160) {
        return text + " (killed by signal " + std::to_string(status - 128) + ")";
    }
    return text;
}

std::uint32_t currentProcessId() { return platform::currentProcessId(); }

}  // namespace ovraconv
