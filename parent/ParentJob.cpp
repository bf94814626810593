/*
 * Gives the project's own tools the job area's lock and starts processes for them, turning a
 * failed spawn into an exception.
 */
#include "parent/ParentJob.h"

#include <stdexcept>

#include "parent/JobAreaImpl.h"

namespace ovra::parent {

// Throws through impl() once the area has been moved away.
platform::NamedLock& JobArea::lock() { return impl().lock; }

platform::ChildProcess startProcess(const std::string& program, const std::vector<std::string>& arguments,
                                    const platform::ChildProcess::Options& options) {
    auto child = platform::ChildProcess::spawn(program, arguments, options);
    if (!child) {
        throw std::runtime_error("cannot start " + program + ": " + child.reason());
    }
    return std::move(*child);
}

platform::ChildProcess startWorker(const std::string& program, std::int64_t parentId, const std::string& uid) {
    // The order is fixed: parent 1234 and uid job_7 give the arguments "1234" and "job_7".
    return startProcess(program, {std::to_string(parentId), uid}, {.argumentsOnly = true});
}

std::string uniqueUid(const std::string& prefix) { return ovraconv::uniqueJobId(prefix); }

}  // namespace ovra::parent
