#pragma once
// How the parent library reports a failure: one exception type, with a code
// that says what kind of failure it is and a message that says what happened.

#include <optional>
#include <stdexcept>
#include <string>

#include "ovraconv/export.h"

namespace ovraconv {

enum class ErrorCode : int {
    eArgument = 1,    // a value the call cannot use: a header the library refuses, a size that does not fit
    eOrder = 2,       // a call out of the dialogue's order, such as a store before the worker is ready
    eSystem = 3,      // the system refused: the job's objects cannot be made, the worker cannot be started
    eNoWorker = 4,    // no worker program: OVRACONV_WORKER is not set and there is none on the PATH
    eTimeout = 5,     // no reply, no end of the worker, or the job's lock not had, within the time-out
    eWorkerEnded = 6, // the worker ended before it replied, or ended with a status other than 0
    eReply = 7,       // the worker replied, but not with the reply the request calls for
    eAllocError = 8,  // the worker answered its set-up with eAllocError: it cannot serve the job
    // (9 and 10 are the C interface's own: out of memory, a failure inside the library.)
    eAreaCutShort = 11,  // the job area's mapping was shortened while the job ran (by the worker, say)
};

class OVRACONV_API Error : public std::runtime_error {
public:
    Error(ErrorCode code, const std::string& message, std::optional<int> exitStatus = std::nullopt);

    ErrorCode code() const noexcept { return m_Code; }
    // The worker's exit status, when the failure is its end.
    std::optional<int> exitStatus() const noexcept { return m_ExitStatus; }

private:
    ErrorCode m_Code;
    std::optional<int> m_ExitStatus;
};

}  // namespace ovraconv
