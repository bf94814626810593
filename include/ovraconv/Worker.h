#pragma once
// The worker process of one job: found, started with its command line (the
// parent's process identifier and the job identifier), watched, and ended.

#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovraconv/Error.h"
#include "ovraconv/export.h"

namespace ovraconv {

class JobArea;

// The exit status of a worker whose end is known but whose status is not: a
// process that ignores SIGCHLD has its children reaped by the system, which
// keeps their statuses from everybody, and a part of the program that reaps
// every child it has may take it first (Linux). The end itself is always
// known, from the process descriptor held since the start.
inline constexpr int kExitStatusUnknown = INT_MIN;

class OVRACONV_API Worker {
public:
    // Starts `program` with the command line "<parentId> <uid>" in this
    // process's environment. What it writes on its standard output is kept
    // (see output()). Throws Error (eSystem) when it cannot be started.
    static Worker start(const std::string& program, std::int64_t parentId, const std::string& uid);
    // The same, with this process as the parent that the worker watches.
    static Worker start(const std::string& program, const std::string& uid);
    // The worker of the job of `area`: its job identifier, and in its own
    // environment the folder of the job's names (and the registry of the
    // JobFolder the area was made in), whatever this process's environment
    // says.
    static Worker start(const std::string& program, std::int64_t parentId, const JobArea& area);
    static Worker start(const std::string& program, const JobArea& area);
    // The same with `environment` (NAME=VALUE items) on top of the job's, in
    // place of the same names: a parent that runs several jobs at once gives
    // each worker settings of its own (the registry that names its
    // installation, its data folder) without changing its own environment.
    static Worker start(const std::string& program, std::int64_t parentId, const JobArea& area,
                        const std::vector<std::string>& environment);

    Worker(Worker&& other) noexcept;
    Worker& operator=(Worker&& other) noexcept;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Kills a worker that still runs, and waits for its end.
    ~Worker();

    // The worker's process identifier.
    std::int32_t id() const;
    bool running();
    // Waits at most `timeout` for the end: the exit status (or
    // kExitStatusUnknown), or nothing while the worker still runs. Once
    // ended, the status stays and a later call returns it at once.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // What the worker has written on its standard output so far (the first
    // 4 KiB of it; what comes after is dropped). The worker writes there
    // only why it ended without a reply: an exception, a watch that could
    // not be started.
    std::string output();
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
// "exit status 254 (it could not have the job's lock, mapping ...)"; for
// kExitStatusUnknown, why it is not known.
OVRACONV_API std::string describeExitStatus(int status);

// This process's identifier, as a worker started by it expects on its
// command line.
OVRACONV_API std::uint32_t currentProcessId();

}  // namespace ovraconv
