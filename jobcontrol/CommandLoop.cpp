#include "jobcontrol/CommandLoop.h"

#include "converter/BandConverter.h"
#include "diagnostics/Log.h"
#include "jobcontrol/WorkerState.h"
#include "platform/Thread.h"
#include "sharedarea/JobAreaView.h"
#include "sharedarea/Status.h"

namespace ovra {

void runCommandLoop(const JobAreaView& area, BandConverter& converter) {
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
        switch (area.readStatus()) {
            case eEnd:
                // Not answered: the word keeps 11 until the watch has ended.
                logInfo("end\n");
                g_Worker.mEndEventHandle->set();
                break;
            case eCarryOverLine:
                logMessage(eLogInfo, "CarryOverLine\n");
                converter.carryOut();
                area.setStatus(eCarryOverLineDone);
                break;
            case eStoreScrLine:
                if (converter.store() == 1) {
                    logMessage(eLogInfo, "FullSetScrLine\n");
                    area.setStatus(eFullSetScrLine);
                } else {
                    logMessage(eLogInfo, "WaitScrLine\n");
                    area.setStatus(eWaitScrLine);
                }
                break;
            case eConvertAllPlate:
                logMessage(eLogInfo, "convertAllPlate\n");
                converter.convertAllPlate();
                area.setStatus(eConvertAllPlateDone);
                break;
            default:
                break;  // a reply, or no request at all
        }
    }
}

}  // namespace ovra
