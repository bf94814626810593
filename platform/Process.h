#pragma once
// Processes: the current one, and a handle that tells when another one ends.

#include <cstdint>

#include "platform/UniqueFd.h"

namespace ovra::platform {

std::uint32_t currentProcessId();

// Makes the process safe against how it was started, before it opens any
// file: every closed standard descriptor (0 to 2) is pointed at the null
// device, so that no file opened later takes the place of standard output;
// and a write to a pipe nobody reads, or past a file-size limit, fails
// instead of ending the process (SIGPIPE and SIGXFSZ are ignored).
void prepareProcess();

// A handle of another process (a pidfd). A failed open gives a null handle.
class ProcessHandle {
public:
    static ProcessHandle open(std::int32_t pid);
    ProcessHandle() = default;
    bool isNull() const { return !m_Fd.valid(); }
    int fd() const { return m_Fd.get(); }
    // True once the process has ended; a look that does not wait. A null
    // handle tells nothing and gives false.
    bool hasEnded() const;

private:
    explicit ProcessHandle(UniqueFd fd) : m_Fd(std::move(fd)) {}
    UniqueFd m_Fd;
};

// Waits without a time-out for the process to end or the event to be
// signalled. Returns 0 when the process has ended (also when the event is
// signalled too), 1 when only the event is signalled, and -1 when the wait
// cannot be made (a null handle, a failed poll).
int waitForAny(const ProcessHandle& process, int eventFd);

}  // namespace ovra::platform
