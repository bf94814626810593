#pragma once
// The worker process of one job: found, started with its command line (the
// parent's process identifier and the job identifier), watched, and ended.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovraconv/Error.h"
#include "ovraconv/export.h"

namespace ovraconv {

class OVRACONV_API Worker {
public:
    // Starts `program` with the command line "<parentId> <uid>" in this
    // process's environment. Throws Error (eSystem) when it cannot be started.
    static Worker start(const std::string& program, std::int64_t parentId, const std::string& uid);
    // The same with `environment` (NAME=VALUE items) set in the worker's
    // environment on top of this process's, which stays as it is: a parent
    // that runs several jobs at once gives each worker its own settings.
    static Worker start(const std::string& program, std::int64_t parentId, const std::string& uid,
                        const std::vector<std::string>& environment);
    // The same, with this process as the parent that the worker watches.
    static Worker start(const std::string& program, const std::string& uid);

    Worker(Worker&& other) noexcept;
    Worker& operator=(Worker&& other) noexcept;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Kills a worker that still runs, and waits for its end.
    ~Worker();

    // The worker's process identifier.
    std::int32_t id() const;
    bool running();
    // Waits at most `timeout` for the end: the exit status, or nothing while
    // the worker still runs. Once ended, the status stays and a later call
    // returns it at once.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Ends the worker at once; wait() then gives its status.
    void kill();

private:
    struct Impl;
    explicit Worker(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_Impl;
};

// The worker program as an installed parent finds it: the value of
// OVRACONV_WORKER when it is set and not empty, otherwise OvraConvExe on the
// PATH. Throws Error (eNoWorker) when neither gives one.
OVRACONV_API std::string findWorker();

// What an exit status of the worker means, in words, for a message:
// "exit status 254 (it could not have the job's lock, mapping ...)".
OVRACONV_API std::string describeExitStatus(int status);

// This process's identifier, as a worker started by it expects on its
// command line.
OVRACONV_API std::uint32_t currentProcessId();

}  // namespace ovraconv
