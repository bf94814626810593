#include "jobcontrol/ProcessEntry.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigPaths.h"
#include "config/InstallDir.h"
#include "config/Settings.h"
#include "converter/BandConverter.h"
#include "diagnostics/Log.h"
#include "jobcontrol/CommandLoop.h"
#include "jobcontrol/ParentWatch.h"
#include "jobcontrol/WorkerState.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "sharedarea/SharedArea.h"
#include "text/DecimalText.h"

namespace ovra {

namespace {

// A parent that cannot be opened is gone already (the watch ends the worker
// for the same reason).
bool parentStillThere() { return !g_Worker.mParentLook.isNull() && !g_Worker.mParentLook.hasEnded(); }

// Turns logging on when the installation's settings file asks for it.
void readSettings() {
    const std::u16string installDir = getInstallDir();
    if (!installDir.empty()) {
        readDebugFlag(settingsFilePath(installDir));
    }
}

// The end event is also what makes a worker the one of its job: a second
// worker started for the same job while the first lives cannot hold it, and
// ends before it writes anything into the job area. A name that another
// object has taken ends the worker the same way. Any other failure leaves
// the worker without an end event, and so without a watch: then it says why.
std::string openEndEvent() {
    auto event = platform::NamedEvent::createOrOpen("OvraConExe_" + g_Worker.uid);
    if (!event) {
        if (event.error() == std::errc::file_exists) {
            logMessage(eLogError, "the end event of job %s is taken by an object that is not this user's FIFO\n",
                       g_Worker.uid.c_str());
            endProcess(kExitAttachFailed);
        }
        return event.reason();
    }
    if (!event->holdExclusively()) {
        logMessage(eLogError, "another worker serves job %s already\n", g_Worker.uid.c_str());
        endProcess(kExitAttachFailed);
    }
    g_Worker.mEndEventHandle.emplace(std::move(*event));
    return {};
}

// A worker without a watch serves no request: after its set-up's reply it
// ends with 0. Its standard output and the log are where the parent learns
// why.
void reportNoWatch(const std::string& why) {
    std::printf("OvraConvExe serves no request of job %s: no parent watch, %s\n", g_Worker.uid.c_str(),
                why.c_str());
    std::fflush(stdout);
    logMessage(eLogError, "no parent watch, so no request is served: %s\n", why.c_str());
}

void serve(int argc, char** argv) {
    const std::vector<std::string> items = platform::commandLineItems(argc, argv);
    if (items.size() != 2) {
        platform::sleepMilliseconds(5000);
        logMessage(eLogError, "invalid argument num\n");
        endProcess(kExitBadCommandLine);
    }
    g_Worker.mParentProcessId = parseProcessId(items[0].c_str());
    g_Worker.uid = items[1];

    readSettings();
    logMessage(eLogInfo, "start OvraConvExe\n");

    try {
        attachJobArea(g_Worker.uid);
    } catch (ESharedMemoryStatus) {
        endProcess(kExitAttachFailed);
    }

    const std::string noEndEvent = openEndEvent();
    g_Worker.mWatchParentThreadInfo.reset();
    auto terminate = platform::UnnamedEvent::create();
    if (terminate) {
        g_Worker.mTeminateHandle.emplace(std::move(*terminate));
    } else {
        logMessage(eLogError, "failure create event handle mTeminateHandle\n");
        endProcess(kExitBadCommandLine);
    }
    if (g_Worker.mParentProcessId != 0) {
        g_Worker.mParentLook = platform::ProcessHandle::open(g_Worker.mParentProcessId);
        setReplyGate(parentStillThere);
        const std::string noWatch = noEndEvent.empty()
                                        ? startWatchParentProcess()
                                        : "the end event OvraConExe_" + g_Worker.uid + " cannot be made: " + noEndEvent;
        if (!noWatch.empty()) {
            reportNoWatch(noWatch);
        }
    }

    const JobAreaView area = attachedJobArea();
    auto converter = std::make_unique<BandConverter>(area);
    endIfJobAreaCutShort();
    runCommandLoop(area, *converter);
    endIfJobAreaCutShort();

    logMessage(eLogInfo, "end mWatchParentThreadInfo\n");
    g_Worker.mEndEventHandle.reset();
    converter.reset();
    logMessage(eLogInfo, "end OvraConvExe\n");
}

}  // namespace

int parseProcessId(const char* text) {
    // The same reading as a number in a configuration file's attribute.
    return text::readDecimalInt32(platform::toUtf16(text));
}

int runWorker(int argc, char** argv) {
    g_ProcessId = platform::currentProcessId();
    try {
        serve(argc, argv);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        std::fflush(stdout);
        logMessage(eLogInfo, "end OvraConvExe\n");
        endProcess(0);
    } catch (...) {
        // Not a standard exception: an unreadable configuration file, say.
        endProcess(kExitOtherException);
    }
    endProcess(0);
}

}  // namespace ovra
