#pragma once
// The parent's side of the job protocol: the job's objects, the header,
// requests and replies in the status word, the worker process, and the
// clean-up after it. Tests, tools and benchmarks all drive the worker
// through this library.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/FileMapping.h"
#include "platform/NamedLock.h"
#include "sharedarea/JobHeader.h"
#include "sharedarea/Status.h"

namespace ovra::parent {

// The job's shared memory and lock, created by the parent before the worker
// starts and removed when the object goes away (after the worker has ended).
class JobArea {
public:
    // Creates "OvraConvMem_" + uid of `size` bytes (zero-filled, its memory
    // reserved) and the lock "OvraConv_" + uid. Throws std::runtime_error
    // naming the object and the reason.
    JobArea(std::string uid, std::size_t size);
    ~JobArea();
    JobArea(const JobArea&) = delete;
    JobArea& operator=(const JobArea&) = delete;

    const std::string& uid() const { return m_Uid; }
    std::size_t size() const { return m_View.size(); }
    std::byte* base() const { return m_View.data(); }
    JobHeader& header() const { return *reinterpret_cast<JobHeader*>(base()); }

    // The lock shared with the worker; hold it (platform::ScopedLock) around
    // every access below that is not already locked.
    platform::NamedLock& lock() { return m_Lock; }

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

    // Removes the names of the mapping and the lock now (the destructor does
    // it too).
    void remove();

private:
    struct Objects {
        platform::NamedLock lock;
        platform::FileMapping mapping;
        platform::MappedView view;
    };
    static Objects createObjects(const std::string& uid, std::size_t size);
    JobArea(std::string uid, Objects objects);

    std::string m_Uid;
    platform::NamedLock m_Lock;
    platform::FileMapping m_Mapping;
    platform::MappedView m_View;
    bool m_Removed = false;
};

// Starts `program` with `arguments`; throws std::runtime_error when it cannot
// be started. The child is killed when the object goes away while it runs.
platform::ChildProcess startProcess(const std::string& program, const std::vector<std::string>& arguments,
                                    const platform::ChildProcess::Options& options = {});
// Starts the worker with its command line: the parent's identifier and uid.
platform::ChildProcess startWorker(const std::string& program, std::int64_t parentId, const std::string& uid);

// A job identifier that no other job on the machine uses now.
std::string uniqueUid(const std::string& prefix);

}  // namespace ovra::parent
