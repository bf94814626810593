// The parent library against a worker that misbehaves in the ways a worker
// can: it keeps the job's lock, leaves a process behind that keeps it, cuts
// the job area short, ends at once after a reply, ends with a failing status
// after the end request, dies in the middle of a request; and against a
// parent that ignores SIGCHLD. Each job runs in a stand-in parent of its own
// (a copy of this program) through the C or the C++ interface, so that a
// hang or a death by a signal is a failed test and not the test program's
// end; the workers are stand-ins too, made from this program, or the real
// worker.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ovraconv/Job.h"
#include "ovraconv/parent.h"
#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/Process.h"
#include "tests/parent/ParentTestSupport.h"
#include "tests/support/ChildBody.h"
#include "tests/support/TestEnvironment.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;

// ---- Stand-in workers, started with the worker's command line.

// Says eReady; at the first request takes the job's lock, answers under it
// and keeps it.
OVRA_CHILD_BODY(keepsTheLock) {
    test::StandInJobArea job(arguments);
    job.reply(ovraconv::eReady);
    job.nextRequest();
    job.lock().take();
    job.reply(ovraconv::eCarryOverLineDone);
    job.idle();
}

// Says eReady, leaves a process behind that keeps the job's lock, and ends
// with 0.
OVRA_CHILD_BODY(leavesALockHolderBehind) {
    test::StandInJobArea job(arguments);
    job.reply(ovraconv::eReady);
    test::Signal taken;
    platform::ChildProcess holder = test::startChild(
        "keepsTheLockLeftBehind", {job.uid(), taken.name(), platform::environmentVariable("OVRATEST_RELEASE").value()});
    if (!taken.wait()) {
        return 2;
    }
    // At once, without the end of the objects above, so that the holder
    // lives on.
    platform::exitNow(0);
}

// Says eReady and, at the first request, cuts the job area to no byte at all
// (OVRATEST_CUT=ready); or answers the carry-over and cuts the area to its
// first page when asked to convert, then answers that too
// (OVRATEST_CUT=convert).
OVRA_CHILD_BODY(cutsTheAreaShort) {
    test::StandInJobArea job(arguments);
    job.reply(ovraconv::eReady);
    job.nextRequest();
    if (platform::environmentVariable("OVRATEST_CUT") == "ready") {
        job.cutShort(0);
        job.idle();
    }
    job.reply(ovraconv::eCarryOverLineDone);
    job.nextRequest();
    job.cutShort(4096);
    job.reply(ovraconv::eConvertAllPlateDone);
    job.idle();
}

// Says eReady, answers the first request as a carry-over and ends at once.
OVRA_CHILD_BODY(repliesAndEnds) {
    test::StandInJobArea job(arguments);
    job.reply(ovraconv::eReady);
    job.nextRequest();
    job.reply(ovraconv::eCarryOverLineDone);
    return 0;
}

// Serves a carry-over and a conversion as the worker does, then ends with 3
// at the end request.
OVRA_CHILD_BODY(endsWith3AfterTheEndRequest) {
    test::StandInJobArea job(arguments);
    job.reply(ovraconv::eReady);
    for (;;) {
        switch (job.nextRequest()) {
            case ovraconv::eCarryOverLine: job.reply(ovraconv::eCarryOverLineDone); break;
            case ovraconv::eConvertAllPlate: job.reply(ovraconv::eConvertAllPlateDone); break;
            case ovraconv::eEnd: return 3;
            default: return 4;
        }
    }
}

// Says eReady, then why it serves nothing on its standard output, as a
// worker without its parent watch does, and ends with 0.
OVRA_CHILD_BODY(saysWhyAndEnds) {
    test::StandInJobArea job(arguments);
    job.reply(ovraconv::eReady);
    std::printf("no parent watch, its thread cannot be started\n");
    return 0;
}

// Serves the carry-over, and dies at the conversion.
OVRA_CHILD_BODY(diesConverting) {
    test::StandInJobArea job(arguments);
    job.reply(ovraconv::eReady);
    job.nextRequest();
    job.reply(ovraconv::eCarryOverLineDone);
    job.nextRequest();
    std::abort();
}

// ---- The stand-in parent.

// Runs the smallest whole job (one plate, a first pass whose band stores no
// line) through the interface arguments[0] ("c" or "c++") with the worker
// arguments[1] and a time-out of arguments[2] ms. Writes on its standard
// output how it went: the step that failed ("" when none did), the error
// code, the exit status the library gave (or "none"), and on the next line
// the message.
struct Outcome {
    std::string step;
    int code = 0;
    std::optional<int> status;
    std::string message;
};

void report(const Outcome& outcome) {
    std::printf("%s|%d|%s\n%s\n", outcome.step.c_str(), outcome.code,
                outcome.status ? std::to_string(*outcome.status).c_str() : "none", outcome.message.c_str());
    std::fflush(stdout);
}

Outcome runThroughC(const std::string& worker, std::uint32_t timeout) {
    const OvcJobHeader header = test::pageHeader(16, 40, 1);
    OvcJob* job = ovc_job_new();
    Outcome outcome;
    int status = 0;
    bool statusGiven = false;
    std::vector<std::uint8_t> output(static_cast<std::size_t>(header.m_OutputSize));
    OvcBand band;
    const struct {
        const char* step;
        std::function<int()> call;
    } steps[] = {
        {"create", [&] { return ovc_job_set_timeout(job, timeout) | ovc_job_create(job, &header, 0); }},
        {"start", [&] { return ovc_job_start_worker(job, worker.c_str()); }},
        {"carry over", [&] { return ovc_job_carry_over(job, &band); }},
        {"convert", [&] { return ovc_job_convert(job); }},
        {"read output", [&] { return ovc_job_read_output(job, output.data(), output.size()); }},
        {"end",
         [&] {
             status = -12345;
             const int code = ovc_job_end(job, OVC_END_BY_REQUEST, &status);
             statusGiven = status != -12345;
             return code;
         }},
    };
    for (const auto& step : steps) {
        if (const int code = step.call(); code != OVC_OK) {
            outcome = Outcome{step.step, code, std::nullopt, ovc_job_error(job)};
            break;
        }
    }
    if (statusGiven) {
        outcome.status = status;
    }
    ovc_job_free(job);
    return outcome;
}

Outcome runThroughCpp(const std::string& worker, std::uint32_t timeout) {
    ovraconv::JobOptions options;
    options.replyTimeout = std::chrono::milliseconds(timeout);
    const char* step = "create";
    try {
        ovraconv::Job job(test::pageHeader(16, 40, 1), options);
        step = "start";
        job.startWorker(worker);
        step = "carry over";
        job.carryOver();
        step = "convert";
        job.convert();
        step = "read output";
        job.output();
        step = "end";
        job.end();
        return Outcome{"", 0, job.worker().wait(0ms), ""};
    } catch (const ovraconv::Error& e) {
        return Outcome{step, static_cast<int>(e.code()), e.exitStatus(), e.what()};
    }
}

OVRA_CHILD_BODY(runSmallestJob) {
    const auto timeout = static_cast<std::uint32_t>(std::stoul(arguments.at(2)));
    report(arguments.at(0) == "c" ? runThroughC(arguments.at(1), timeout) : runThroughCpp(arguments.at(1), timeout));
    return 0;
}

class MisbehavingWorker : public test::ParentLibraryTest {
protected:
    // Runs the smallest job in a stand-in parent and says how it went; a
    // parent that hangs or dies fails the test.
    Outcome runAsParent(const std::string& interface, const std::string& worker, std::chrono::milliseconds timeout,
                        bool ignoringChildEnds) {
        const std::string out = (m_Home.path() / "parent.out").string();
        platform::ChildProcess::Options options;
        options.standardOutputFile = out;
        const std::vector<std::string> arguments = {interface, worker, std::to_string(timeout.count())};
#if defined(_WIN32)
        (void)ignoringChildEnds;
        platform::ChildProcess parent = test::startChild("runSmallestJob", arguments, options);
#else
        platform::ChildProcess parent = ignoringChildEnds
                                            ? test::startChildIgnoringChildEnds("runSmallestJob", arguments, options)
                                            : test::startChild("runSmallestJob", arguments, options);
#endif
        const auto end = parent.wait(timeout + 2 * test::kWaitLimit);
        EXPECT_EQ(end, 0) << "the parent hung (nothing) or died (its exit status)";
        std::ifstream in(out);
        std::string first;
        Outcome outcome;
        std::getline(in, first);
        std::getline(in, outcome.message);
        std::istringstream fields(first);
        std::string code, status;
        std::getline(fields, outcome.step, '|');
        std::getline(fields, code, '|');
        std::getline(fields, status, '|');
        outcome.code = code.empty() ? -1 : std::stoi(code);
        if (!status.empty() && status != "none") {
            outcome.status = std::stoi(status);
        }
        return outcome;
    }
};

#if defined(_WIN32)
constexpr int kAborted = 3;
#else
constexpr int kAborted = 128 + 6;
#endif

// Each misbehaviour, through both interfaces: the step it fails, with the
// error code it calls for, within the job's time-out, and the parent lives.
TEST_F(MisbehavingWorker, EachMisbehaviourFailsItsStepWithItsOwnCode) {
    test::Signal release;
    const test::EnvironmentValue releaseName("OVRATEST_RELEASE", release.name());
    struct Case {
        const char* what;
        const char* body;  // null: the real worker
        const char* cut;   // OVRATEST_CUT
        bool ignoringChildEnds;
        std::string step;  // "" when the whole job goes through
        int code;
        std::optional<int> status;  // as the C++ interface gives it; the C one gives it only at the end
        const char* message;        // a part of the message
    };
    const Case cases[] = {
        {"keeps the lock after a reply", "keepsTheLock", nullptr, false, "carry over", OVC_ERR_TIMEOUT, std::nullopt,
         "lock was kept"},
        {"leaves a process behind that keeps the lock", "leavesALockHolderBehind", nullptr, false, "carry over",
         OVC_ERR_WORKER_ENDED, 0, "exit status 0"},
        {"answers one request and ends at once", "repliesAndEnds", nullptr, false, "convert", OVC_ERR_WORKER_ENDED, 0,
         "exit status 0"},
        {"ends with 0 after eReady, saying why on its standard output", "saysWhyAndEnds", nullptr, false, "carry over",
         OVC_ERR_WORKER_ENDED, 0, "exit status 0 (an ordinary end); it wrote on its standard output: no parent watch"},
        {"ends with 3 after the end request", "endsWith3AfterTheEndRequest", nullptr, false, "end",
         OVC_ERR_WORKER_ENDED, 3, "exit status 3"},
        {"dies in the middle of a request", "diesConverting", nullptr, false, "convert", OVC_ERR_WORKER_ENDED,
         kAborted, "with exit status"},
#if !defined(_WIN32)
        // Only on Linux is a job area a file that its worker can shorten.
        {"cuts the area to nothing after eReady", "cutsTheAreaShort", "ready", false, "carry over",
         OVC_ERR_AREA_CUT_SHORT, std::nullopt, "cut short"},
        {"cuts the area to a page while converting", "cutsTheAreaShort", "convert", false, "read output",
         OVC_ERR_AREA_CUT_SHORT, std::nullopt, "cut short"},
        // The system reaps the worker itself: its end is known, its status not.
        {"a whole job, the parent ignoring SIGCHLD", nullptr, nullptr, true, "", OVC_OK, OVC_EXIT_STATUS_UNKNOWN, ""},
        {"dies in the middle of a request, the parent ignoring SIGCHLD", "diesConverting", nullptr, true, "convert",
         OVC_ERR_WORKER_ENDED, OVC_EXIT_STATUS_UNKNOWN, "cannot be had"},
#endif
    };
    for (const Case& c : cases) {
        for (const std::string interface : {"c", "c++"}) {
            SCOPED_TRACE(std::string(c.what) + ", through " + interface);
            std::optional<test::EnvironmentValue> body;
            if (c.body != nullptr) {
                body.emplace(test::kChildBodyVariable, c.body);
            }
            const test::EnvironmentValue cut("OVRATEST_CUT", c.cut != nullptr ? std::optional<std::string>(c.cut)
                                                                                : std::nullopt);
            const std::string worker = c.body != nullptr ? platform::currentExecutablePath() : test::workerPath();
            // Long enough for the real worker on a loaded machine; a case
            // that waits for it fails its code.
            const auto timeout = c.code == OVC_ERR_TIMEOUT ? 500ms : std::chrono::milliseconds(test::kReplyTimeout);
            const Outcome outcome = runAsParent(interface, worker, timeout, c.ignoringChildEnds);
            EXPECT_EQ(outcome.step, c.step) << outcome.message;
            EXPECT_EQ(outcome.code, c.code) << outcome.message;
            const bool statusGiven = interface == "c++" || c.step == "end" || c.step.empty();
            EXPECT_EQ(outcome.status, statusGiven ? c.status : std::nullopt) << outcome.message;
            EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
            EXPECT_EQ(objectFiles(), 0) << objectFileNames();
        }
    }
    release.raise();
}

}  // namespace
}  // namespace ovra
