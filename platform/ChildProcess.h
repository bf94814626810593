#pragma once
// A process this one starts (a parent starts its worker; tests start
// workers, stand-in parents and helpers of their own), and waits for.

#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/NativeHandle.h"
#include "platform/Result.h"

namespace ovra::platform {

class ChildProcess {
public:
    struct Options {
        // The child starts with its standard streams closed, as a careless
        // parent may start it.
        bool closeStandardStreams = false;
        // The command line holds the arguments alone, as a parent on Windows
        // starts the worker: the program's path is passed apart from it.
        // (On Linux the program's path always stands first in argv.)
        bool argumentsOnly = false;
        // Files that the child's standard output and standard error go to,
        // made or emptied for it; empty: this process's own streams.
        std::string standardOutputFile = {};
        std::string standardErrorFile = {};
        // The child's standard input (the read end of a Pipe, say); none:
        // this process's own.
        std::optional<NativeHandle> standardInput = {};
        // The child's standard output (the write end of a Pipe, say), in
        // place of standardOutputFile; none: as that says.
        std::optional<NativeHandle> standardOutput = {};
        // Variables set in the child's environment, NAME=VALUE, on top of
        // (and in place of) this process's.
        std::vector<std::string> environment = {};
    };

    // Starts `program` with `arguments` after the program's own name, in
    // this process's environment.
    static Result<ChildProcess> spawn(const std::string& program, const std::vector<std::string>& arguments,
                                      const Options& options);
    static Result<ChildProcess> spawn(const std::string& program, const std::vector<std::string>& arguments) {
        return spawn(program, arguments, Options{});
    }

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills a child that still runs, and waits for its end.
    ~ChildProcess();

    // The exit status of a child whose end is known but whose status is not:
    // on Linux, the system reaps a child itself when this process ignores
    // SIGCHLD (and keeps its status from everybody), and another part of the
    // program may reap it first. The end itself is known all the same, from
    // the process descriptor held since the start.
    static constexpr int kUnknownExitStatus = INT_MIN;

    // The child's process identifier, as its parent passes it on.
    std::int32_t id() const { return m_Id; }
    bool running();
    // Waits at most `timeout` for the end. The exit status as the system
    // reports it to a parent: on Linux 0 to 255, or 128 + the signal for a
    // child killed by one, or kUnknownExitStatus; on Windows the process's
    // 32-bit exit code. Nothing when the child still runs at the time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Ends the child at once, as a crash or a kill by the user would. A
    // child that has ended already is left alone (its identifier may be
    // somebody else's by now).
    void kill();
    // Processor time the child has used so far, in user and system mode
    // together; nothing once it has been waited for, or when the system
    // does not tell. For measurements: the system counts it in clock ticks.
    std::optional<std::chrono::microseconds> processorTime() const;

private:
    ChildProcess(std::int32_t id, UniqueHandle handle) : m_Id(id), m_Handle(std::move(handle)) {}
    void killAndWait();

    std::int32_t m_Id = -1;
    UniqueHandle m_Handle;  // the process itself on Windows, its pidfd on Linux
    std::optional<int> m_ExitStatus;
};

// The path of this process's own program, for starting another copy of it.
std::string currentExecutablePath();

// The file name of the program `name` as the system spells it: with
// ".exe" on Windows.
std::string programFileName(const std::string& name);

// The path names a file that the system can start as a program.
bool isExecutableFile(const std::string& path);

// The program `name` as the system's program search finds it: the first
// folder of the PATH that holds an executable file of that name. Nothing
// when none does.
std::optional<std::string> findProgramOnPath(const std::string& name);

}  // namespace ovra::platform
