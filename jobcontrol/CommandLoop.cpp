#include "jobcontrol/CommandLoop.h"

#include <hwy/cache_control.h>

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

bool parentGone() { return g_Worker.mParentLook.isNull() || g_Worker.mParentLook.hasEnded(); }

// The reply, when it was written; otherwise the request, which the word
// still holds.
std::int32_t answer(const JobAreaView& area, std::int32_t request, std::int32_t reply) {
    return area.setStatus(reply) ? reply : request;
}

// Reads the status word under the lock and carries out the request it
// holds. The store and the conversion work in the job area, so they are
// read, carried out and answered in one hold of the lock; the carry-over
// touches only the converter's own buffers and runs without it. Returns
// what the word holds afterwards, as far as this worker knows.
//
// Once the parent is gone no reply is written (the reply gate), and the
// conversion, which writes into the job area, is not carried out. A store
// only copies from the job area into the converter's own buffers, and is
// carried out without that look: it would cost a system call in every
// store's round trip.
std::int32_t serveRequest(const JobAreaView& area, BandConverter& converter) {
    std::int32_t request = 0;
    {
        platform::ScopedLock hold(area.lock());
        request = area.readStatus();
        switch (request) {
            case eStoreScrLine: {
                const bool full = converter.store() == 1;
                logMessage(eLogInfo, full ? "FullSetScrLine\n" : "WaitScrLine\n");
                return answer(area, request, full ? eFullSetScrLine : eWaitScrLine);
            }
            case eConvertAllPlate:
                if (parentGone()) {
                    return request;  // the watch is ending the process
                }
                logMessage(eLogInfo, "convertAllPlate\n");
                converter.convertAllPlate();
                return answer(area, request, eConvertAllPlateDone);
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
            if (parentGone()) {
                return request;
            }
            logMessage(eLogInfo, "CarryOverLine\n");
            converter.carryOut();
            return answer(area, request, eCarryOverLineDone);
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
        // Right after a change the loop looks again at once; then it yields
        // between looks, so a request is seen within one pass; after a
        // quiet stretch it sleeps a little instead.
        const IdleBackOff::Pause pause = backOff.nextPause(Clock::now());
        switch (pause.wait) {
            case IdleBackOff::Wait::eNone:
                hwy::Pause();
                break;
            case IdleBackOff::Wait::eYield:
                platform::yieldProcessor();
                break;
            case IdleBackOff::Wait::eSleep:
                platform::sleepMicroseconds(static_cast<unsigned>(pause.sleep.count()));
                break;
        }
        if (!g_Worker.mWatchParentThreadInfo->isRunning()) {
            // The worker ends next: with no thread of its own left.
            g_Worker.mWatchParentThreadInfo->awaitGone();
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
        known = serveRequest(area, converter);
    }
}

}  // namespace ovra
