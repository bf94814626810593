#include "jobcontrol/ParentWatch.h"

#include "diagnostics/Log.h"
#include "jobcontrol/WorkerState.h"
#include "platform/Process.h"
#include "sharedarea/SharedArea.h"

namespace ovra {

std::string startWatchParentProcess() {
    if (!g_Worker.mEndEventHandle) {
        return "there is no end event";
    }
    // A signal given before this moment does not count.
    g_Worker.mEndEventHandle->reset();
    auto thread = platform::Thread::start(watchParentProcess, &g_SharedArea);
    if (!thread) {
        return "its thread cannot be started: " + thread.reason();
    }
    g_Worker.mWatchParentThreadInfo.emplace(std::move(*thread));
    return {};
}

void watchParentProcess(void* area) {
    const auto parentId = static_cast<unsigned>(g_Worker.mParentProcessId);
    logMessage(eLogInfo, "start watchParentProcess. parent proc id :%u\n", parentId);

    platform::WaitOutcome outcome = platform::WaitOutcome::eFailed;
    {
        // A failed open gives a null handle, and the wait on it fails at once.
        const platform::ProcessHandle parent = platform::ProcessHandle::open(g_Worker.mParentProcessId);
        outcome = platform::waitForAny(parent, *g_Worker.mEndEventHandle);
    }
    if (outcome == platform::WaitOutcome::eEventSignalled) {
        logMessage(eLogInfo, "end watchParentProcess (normal). parent proc id :%u\n", parentId);
        return;
    }

    // The parent is gone (or cannot be watched). From here on the main thread
    // may be anywhere, inside a conversion too: it must not reach the
    // parent's memory again and no reply may be written.
    if (!claimProcessEnd()) {
        return;  // the main thread is ending the process already
    }
    logMessage(eLogError,
               "end watchParentProcess (Error). parent process [%u] has exited, terminating the monitoring and "
               "setting an error.\n",
               parentId);
    abandonJobArea(*static_cast<SharedAreaAttachment*>(area));
    // The event's name goes now; its descriptor stays open for the process
    // end, since the main thread may still signal it.
    g_Worker.mEndEventHandle->removeName();
    if (g_Worker.mTeminateHandle) {
        g_Worker.mTeminateHandle->set();
    }
    // No exit-time step may run while the main thread keeps going: the
    // process ends at once and the kernel closes what is left.
    platform::exitNow(kExitParentGone);
}

}  // namespace ovra
