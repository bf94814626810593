#pragma once
// The parent's side of the job protocol for the project's own tests, tools
// and benchmarks: the public parent library (include/ovraconv/), and what
// they need beyond it: the job area's lock and bytes as the platform layer
// has them, processes started with any command line, and stand-in parents.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ovraconv/JobArea.h"
#include "platform/ChildProcess.h"
#include "platform/NamedLock.h"
#include "sharedarea/JobHeader.h"
#include "sharedarea/Status.h"

namespace ovra::parent {

// The job's shared memory and lock (see ovraconv::JobArea), with the lock
// itself for a test that takes it by hand.
class JobArea : public ovraconv::JobArea {
public:
    using ovraconv::JobArea::JobArea;

    std::byte* base() const { return data(); }
    JobHeader& header() const { return *reinterpret_cast<JobHeader*>(data()); }
    // The lock shared with the worker; hold it (platform::ScopedLock) around
    // every access through base() or header().
    platform::NamedLock& lock();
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
