#include "jobcontrol/CommandLoop.h"

#include <cstdint>
#include <cstring>

#include "converter/BandConverter.h"
#include "diagnostics/Log.h"
#include "jobcontrol/WorkerState.h"
#include "platform/Thread.h"
#include "sharedarea/SharedArea.h"

namespace ovra {

namespace {

std::int32_t readStatusWord() {
    std::int32_t value = 0;
    takeJobLock();
    if (g_SharedArea.m_Base != nullptr) {
        std::memcpy(&value, g_SharedArea.m_Base, sizeof value);
    }
    giveBackJobLock();
    return value;
}

}  // namespace

void runCommandLoop(BandConverter& converter) {
    for (;;) {
        if (!g_Worker.mWatchParentThreadInfo) {
            return;
        }
        // The loop never blocks: it gives up its time slice and looks again,
        // so a request is seen within one pass.
        platform::yieldProcessor();
        if (!g_Worker.mWatchParentThreadInfo->isRunning()) {
            g_Worker.mWatchParentThreadInfo.reset();
            return;
        }
        if (g_Worker.mParentLook.isNull() || g_Worker.mParentLook.hasEnded()) {
            continue;  // the watch is ending the process
        }
        // Also after the request below: its reply went nowhere.
        endIfJobAreaCutShort();
        switch (readStatusWord()) {
            case eEnd:
                // Not answered: the word keeps 11 until the watch has ended.
                logInfo("end\n");
                g_Worker.mEndEventHandle->set();
                break;
            case eCarryOverLine:
                logMessage(eLogInfo, "CarryOverLine\n");
                converter.carryOut();
                setStatus(eCarryOverLineDone);
                break;
            case eStoreScrLine:
                if (converter.store() == 1) {
                    logMessage(eLogInfo, "FullSetScrLine\n");
                    setStatus(eFullSetScrLine);
                } else {
                    logMessage(eLogInfo, "WaitScrLine\n");
                    setStatus(eWaitScrLine);
                }
                break;
            case eConvertAllPlate:
                logMessage(eLogInfo, "convertAllPlate\n");
                converter.convertAllPlate();
                setStatus(eConvertAllPlateDone);
                break;
            default:
                break;  // a reply, or no request at all
        }
    }
}

}  // namespace ovra
