#pragma once
// The parent's side of the job protocol, as any parent on Linux speaks it:
// the job's objects in the object directory, the header, requests and
// replies in the status word, the worker process, and the clean-up after it.
// Tests, tools and benchmarks all drive the worker through this library.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/NamedLock.h"
#include "sharedarea/JobHeader.h"
#include "sharedarea/Status.h"

namespace ovra::parent {

// The job's shared memory and lock, created by the parent before the worker
// starts and removed when the object goes away (after the worker has ended).
class JobArea {
public:
    // Creates "OvraConvMem_" + uid of `size` bytes (zero-filled) and the lock
    // "OvraConv_" + uid in the object directory. Throws std::runtime_error.
    JobArea(std::string uid, std::size_t size);
    ~JobArea();
    JobArea(const JobArea&) = delete;
    JobArea& operator=(const JobArea&) = delete;

    const std::string& uid() const { return m_Uid; }
    std::size_t size() const { return m_Size; }
    std::byte* base() const { return m_Base; }
    JobHeader& header() const { return *reinterpret_cast<JobHeader*>(m_Base); }

    // The lock shared with the worker; take it around every access below
    // that is not already locked.
    platform::NamedLock& lock() { return *m_Lock; }

    // Writes the whole header under the lock.
    void writeHeader(const JobHeader& header);
    // Copies plate i's next scan line into the data region, under the lock.
    void writeLine(int plate, std::span<const std::uint8_t> line);
    // Copies `bytes` bytes of the output region (from 72 + m_OutputOffset) under the lock.
    std::vector<std::uint8_t> readOutput(std::size_t bytes);

    std::int32_t readStatus();
    void writeStatus(std::int32_t value);

    // Writes `request` and waits until the status word holds something else.
    // Returns that reply, or nothing after `timeout`.
    std::optional<std::int32_t> request(std::int32_t request, std::chrono::milliseconds timeout);
    // Waits until the status word holds a value other than `from`.
    std::optional<std::int32_t> waitForChange(std::int32_t from, std::chrono::milliseconds timeout);

    // Signals the worker's end event "OvraConExe_" + uid by name.
    bool signalEnd();

    // Removes the mapping file and the lock file now (the destructor does it too).
    void remove();

private:
    std::string m_Uid;
    std::size_t m_Size;
    std::byte* m_Base = nullptr;
    std::unique_ptr<platform::NamedLock> m_Lock;
    std::string m_MappingPath;
    std::string m_LockPath;
};

// A started child process (the worker, or a stand-in parent). The destructor
// kills a child that still runs
// and reaps it.
class ChildProcess {
public:
    // Starts `program` with argv[1] = parentId and argv[2] = uid (or with
    // `arguments` exactly, after argv[0], for command-line tests). Throws
    // std::runtime_error when it cannot be started.
    static ChildProcess start(const std::string& program, std::int64_t parentId, const std::string& uid);
    // With closeStandardStreams the child starts with descriptors 0 to 2
    // closed, as a careless parent may start it.
    struct Options {
        bool closeStandardStreams = false;
    };
    static ChildProcess startWithArguments(const std::string& program, const std::vector<std::string>& arguments,
                                           const Options& options);
    static ChildProcess startWithArguments(const std::string& program, const std::vector<std::string>& arguments) {
        return startWithArguments(program, arguments, Options{});
    }

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    pid_t pid() const { return m_Pid; }
    bool running();
    // Waits for the end and returns the exit status (0 to 255), or 128 + signal
    // number for a worker killed by a signal; nothing after `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    void kill(int signal = 9);

private:
    explicit ChildProcess(pid_t pid) : m_Pid(pid) {}
    void killAndReap();
    pid_t m_Pid = -1;
    std::optional<int> m_ExitStatus;
};

// A process that stands in for the parent: it lives until killed, so a test
// can watch what the worker does when its parent dies.
ChildProcess startStandInParent();

// A job identifier that no other job on the machine uses now.
std::string uniqueUid(const std::string& prefix);

}  // namespace ovra::parent
