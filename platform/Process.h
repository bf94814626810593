#pragma once
// This process, and a handle that tells when another one ends.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/NativeHandle.h"

namespace ovra::platform {

class NamedEvent;

std::uint32_t currentProcessId();

// The processors this process may run on now (its affinity, where the
// system has one), at least 1.
unsigned usableProcessorCount();

// The items of this process's command line, as its parent gave them. On
// Linux they follow the program's own path in argv; on Windows they are the
// command line split by the Windows rules, where the program's path is no
// item unless the parent put it there.
std::vector<std::string> commandLineItems(int argc, char** argv);

// For a program started from a shell, which puts the program's name first:
// the arguments after it, in UTF-8. On Linux argv[1] onwards; on Windows
// the wide command line split as the C runtime splits it (whose argv holds
// the active code page's text).
std::vector<std::string> programArguments(int argc, char** argv);

// Makes the process safe against how it was started, before it opens any
// file: every closed standard stream is pointed at the null device, so that
// no file opened later takes the place of standard output; and a write to a
// pipe nobody reads, or past a file-size limit, fails instead of ending the
// process.
void prepareProcess();

// Ends the process at once with `code`: no exit-time step, no static
// destructor, no flush of the standard streams.
[[noreturn]] void exitNow(int code);
// Lets the calling thread sleep for the rest of the process.
[[noreturn]] void parkForever();

// A handle of another process. A failed open gives a null handle.
class ProcessHandle {
public:
    static ProcessHandle open(std::int32_t pid);
    ProcessHandle() = default;
    bool isNull() const { return !m_Handle.valid(); }
    // True once the process has ended; a look that does not wait. A null
    // handle tells nothing and gives false.
    bool hasEnded() const;

    NativeHandle nativeHandle() const { return m_Handle.get(); }

private:
    explicit ProcessHandle(UniqueHandle handle) : m_Handle(std::move(handle)) {}
    UniqueHandle m_Handle;
};

enum class WaitOutcome {
    eProcessEnded,    // also when the event is signalled too
    eEventSignalled,  // and the process has not ended
    eFailed,          // a null handle, or the wait cannot be made
};

// Waits without a time-out for the process to end or the event to be signalled.
WaitOutcome waitForAny(const ProcessHandle& process, const NamedEvent& event);

}  // namespace ovra::platform
