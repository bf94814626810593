#pragma once
// Process-wide state of the worker, set up by the process entry before the
// parent watch starts, and the one way the process ends once it is running.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Event.h"
#include "platform/Process.h"
#include "platform/Thread.h"

namespace ovra {

struct WorkerState {
    // The parent's process identifier; 0: no parent watch.
    std::int32_t mParentProcessId = 0;
    // The job identifier, suffix of every named object of the job.
    std::string uid;
    // "OvraConExe_" + uid: signalling it ends the worker normally.
    std::optional<platform::NamedEvent> mEndEventHandle;
    // Signalled by the watch just before it ends the process.
    std::optional<platform::UnnamedEvent> mTeminateHandle;
    // The parent-watch thread; empty while there is no running watch.
    std::optional<platform::Thread> mWatchParentThreadInfo;
    // The main thread's own look at the parent: once it has ended, no request
    // is carried out and no reply is written (see setReplyGate), even before
    // the watch has woken up to end the process.
    platform::ProcessHandle mParentLook;
};

extern WorkerState g_Worker;

// Exit codes of the worker. A parent on Linux sees their low 8 bits (255,
// 254, 253, 252), one on Windows the 32-bit values.
inline constexpr int kExitBadCommandLine = -1;
inline constexpr int kExitAttachFailed = -2;  // also a job area cut short, or a job served already
inline constexpr int kExitParentGone = -3;
inline constexpr int kExitOtherException = -4;

// Ends the process with `code`. While the watch
// thread may still run, the exit-time release is made here and the process
// ends at once, so no static object is destroyed under the other thread;
// of two threads ending the process together, the first one decides the code.
// Every end removes the end event's FIFO when the worker made it.
[[noreturn]] void endProcess(int code);

// When an access found the job area cut short, logs it and ends the
// process with kExitAttachFailed; otherwise returns.
void endIfJobAreaCutShort();

// For the watch's error path: true when this caller may end the process;
// false when the other thread is already ending it.
bool claimProcessEnd();

}  // namespace ovra
