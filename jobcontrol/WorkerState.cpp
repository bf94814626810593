#include "jobcontrol/WorkerState.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/Log.h"
#include "platform/Process.h"
#include "sharedarea/SharedArea.h"

namespace ovra {

WorkerState g_Worker;

namespace {

std::atomic<bool> g_Ending{false};

}  // namespace

bool claimProcessEnd() {
    bool expected = false;
    return g_Ending.compare_exchange_strong(expected, true);
}

void endProcess(int code) {
    std::fflush(stdout);
    const bool watchRunning = g_Worker.mWatchParentThreadInfo && g_Worker.mWatchParentThreadInfo->isRunning();
    if (!claimProcessEnd()) {
        platform::parkForever();  // the watch is ending the process with its own code
    }
    if (g_Worker.mEndEventHandle) {
        g_Worker.mEndEventHandle->removeName();
    }
    if (!watchRunning) {
        std::exit(code);  // the ordinary end: exit-time steps and static destructors
    }
    releaseJobArea();
    platform::exitNow(code);
}

void endIfJobAreaCutShort() {
    if (jobAreaCutShort()) {
        logMessage(eLogError, "job area cut short\n");
        endProcess(kExitAttachFailed);
    }
}

}  // namespace ovra
