#include "jobcontrol/CommandLoop.h"

#include <chrono>
#include <optional>

#include "converter/BandConverter.h"
#include "diagnostics/Log.h"
#include "jobcontrol/IdleBackOff.h"
#include "jobcontrol/WorkerState.h"
#include "platform/NamedLock.h"
#include "platform/Thread.h"
#include "sharedarea/JobAreaView.h"
#include "sharedarea/Status.h"

namespace ovra {

namespace {

// Reads the status word under the lock and carries out the request it
// holds. The store and the conversion work in the job area, so they are
// read, carried out and answered in one hold of the lock; the carry-over
// touches only the converter's own buffers and runs without it. Returns
// what the word holds afterwards as far as this worker knows: the reply
// written, or the value read when there is none.
std::int32_t serveRequest(const JobAreaView& area, BandConverter& converter) {
    std::int32_t request = 0;
    {
        platform::ScopedLock hold(area.lock());
        request = area.readStatus();
        switch (request) {
            case eStoreScrLine: {
                const bool full = converter.store() == 1;
                logMessage(eLogInfo, full ? "FullSetScrLine\n" : "WaitScrLine\n");
                const std::int32_t reply = full ? eFullSetScrLine : eWaitScrLine;
                area.setStatus(reply);
                return reply;
            }
            case eConvertAllPlate:
                logMessage(eLogInfo, "convertAllPlate\n");
                converter.convertAllPlate();
                area.setStatus(eConvertAllPlateDone);
                return eConvertAllPlateDone;
            default:
                break;
        }
    }
    switch (request) {
        case eEnd:
            // Not answered: the word keeps 11 until the watch has ended.
            logInfo("end\n");
            g_Worker.mEndEventHandle->set();
            return eEnd;
        case eCarryOverLine:
            logMessage(eLogInfo, "CarryOverLine\n");
            converter.carryOut();
            area.setStatus(eCarryOverLineDone);
            return eCarryOverLineDone;
        default:
            return request;  // a reply, or no request at all
    }
}

}  // namespace

void runCommandLoop(const JobAreaView& area, BandConverter& converter) {
    using Clock = IdleBackOff::Clock;
    IdleBackOff backOff(Clock::now());
    // What the status word held at the last read under the lock, or the
    // reply written since; nothing before the first read.
    std::optional<std::int32_t> known;
    for (;;) {
        if (!g_Worker.mWatchParentThreadInfo) {
            return;
        }
        // Between looks the loop yields, so a request is seen within one
        // pass; after a quiet stretch it sleeps a little instead.
        const std::chrono::microseconds pause = backOff.nextPause(Clock::now());
        if (pause.count() == 0) {
            platform::yieldProcessor();
        } else {
            platform::sleepMicroseconds(static_cast<unsigned>(pause.count()));
        }
        if (!g_Worker.mWatchParentThreadInfo->isRunning()) {
            g_Worker.mWatchParentThreadInfo.reset();
            return;
        }
        // Also after the request below: its reply went nowhere.
        endIfJobAreaCutShort();
        // The word is looked at without the lock until it changes from what
        // the worker knows it holds. The end request is never answered, so
        // while it stands it is read and carried out again at every pass.
        if (known && *known != eEnd && area.peekStatus() == *known) {
            continue;
        }
        backOff.sawChange(Clock::now());
        if (g_Worker.mParentLook.isNull() || g_Worker.mParentLook.hasEnded()) {
            continue;  // the watch is ending the process
        }
        known = serveRequest(area, converter);
    }
}

}  // namespace ovra
