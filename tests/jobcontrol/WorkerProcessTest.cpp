// The worker as a parent sees it: a real OvraConvExe process, real shared
// memory and real kernel objects in a private object directory.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "parent/ParentJob.h"
#include "tests/support/WorkerJob.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;
using parent::JobArea;
using Clock = std::chrono::steady_clock;

using test::kReplyTimeout;
using test::validHeader;
using WorkerProcess = test::WorkerTest;

// The plain life of a worker: the status word goes from 0 to eReady, the parent writes eEnd, and
// the worker ends without writing over it.
TEST_F(WorkerProcess, AnswersReadyThenEndsWithZeroOnEndAndKeepsTheEndCode) {
    auto area = prepare(validHeader());
    auto worker = startWorker(platform::currentProcessId());
    // waitForChange is given the value to wait away from. A prepared area holds 0, so the first
    // other value is the worker's answer to being started.
    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
    area->writeStatus(eEnd);
    EXPECT_EQ(worker.wait(kReplyTimeout), 0);
    EXPECT_EQ(area->readStatus(), eEnd);
#if !defined(_WIN32)
    // The worker removes the end event it made and nothing of the parent's.
    EXPECT_FALSE(std::filesystem::exists(m_Objects.path() / ("OvraConExe_" + m_Uid)));
    EXPECT_TRUE(std::filesystem::exists(m_Objects.path() / ("OvraConvMem_" + m_Uid)));
    EXPECT_TRUE(std::filesystem::exists(m_Objects.path() / ("OvraConv_" + m_Uid)));
#endif
}

// The second way to end a worker. The status word still holds eReady afterwards, which shows that
// the end came through the event and not through a request.
TEST_F(WorkerProcess, EndEventSignalledByNameEndsWithZeroWithoutTouchingTheStatus) {
    auto area = prepare(validHeader());
    auto worker = startWorker(platform::currentProcessId());
    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
    ASSERT_TRUE(area->signalEnd());
    EXPECT_EQ(worker.wait(kReplyTimeout), 0);
    EXPECT_EQ(area->readStatus(), eReady);
}

TEST_F(WorkerProcess, AnswersAllocErrorWhenABandBufferCannotBeHad) {
    JobHeader job = validHeader();
    // 2^40 bytes is one tebibyte for a single band buffer. The worker reports the failed
    // allocation and stays alive, so the parent still has to end it with eEnd.
    job.m_BandBufferSize = std::int64_t{1} << 40;
    auto area = prepare(job);
    auto worker = startWorker(platform::currentProcessId());
    EXPECT_EQ(area->waitForChange(0, kReplyTimeout), eAllocError);
    area->writeStatus(eEnd);
    EXPECT_EQ(worker.wait(kReplyTimeout), 0);
}

TEST_F(WorkerProcess, LeavesEveryValueThatIsNoRequestUntouched) {
    auto area = prepare(validHeader());
    auto worker = startWorker(platform::currentProcessId());
    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
    // The worker must neither answer nor clear a value it doesn't know as a request. That includes
    // 0 and -1, and values that lie between real requests.
    for (std::int32_t value : {1, 4, 6, 7, 10, 13, 14, 16, 0, 2, 8, 12, -1, 99}) {
        area->writeStatus(value);
        std::this_thread::sleep_for(20ms);  // many polls of the loop
        EXPECT_EQ(area->readStatus(), value);
    }
    area->writeStatus(eEnd);
    EXPECT_EQ(worker.wait(kReplyTimeout), 0);
}

// The loop sleeps between looks once nothing has come for a while; a request
// after any quiet stretch must still be seen and answered, and the ones
// right after it too.
TEST_F(WorkerProcess, RequestsAfterQuietStretchesOfAnyLengthAreAnswered) {
    auto area = prepare(validHeader());
    auto worker = startWorker(platform::currentProcessId());
    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
    // By the limits in IdleBackOff, 0 and 5 ms fall before the first sleep, which comes at 10 ms.
    // The sleeps of 50, 100, 200, 400 and 800 us add up to 1.55 ms, so 15 and 300 ms fall where
    // the loop sleeps a full millisecond at a time.
    for (const auto quiet : {0ms, 5ms, 15ms, 300ms}) {
        SCOPED_TRACE(quiet.count());
        std::this_thread::sleep_for(quiet);
        // Three requests in a row: the first meets the loop after the quiet stretch, the other two
        // just after it has seen a change.
        EXPECT_EQ(area->request(eCarryOverLine, kReplyTimeout), eCarryOverLineDone);
        EXPECT_EQ(area->request(eStoreScrLine, kReplyTimeout), eWaitScrLine);
        EXPECT_EQ(area->request(eConvertAllPlate, kReplyTimeout), eConvertAllPlateDone);
    }
    area->writeStatus(eEnd);
    EXPECT_EQ(worker.wait(kReplyTimeout), 0);
}

// With parent id 0 the worker still reports eReady, then ends by itself with code 0; the test
// writes no eEnd and signals no event.
TEST_F(WorkerProcess, ParentIdZeroSetsUpAndEndsWithoutAnswering) {
    auto area = prepare(validHeader());
    auto worker = startWorker(0);
    EXPECT_EQ(worker.wait(kReplyTimeout), 0);
    EXPECT_EQ(area->readStatus(), eReady);
}

TEST_F(WorkerProcess, AttachmentFailuresEndWith254AndWriteNothing) {
    struct Case {
        const char* what;
        std::string uid;
    };
    const Case cases[] = {
        {"no mapping of that name", m_Uid + "_missing"},
#if defined(_WIN32)
        {"a job identifier holding a backslash", "a\\b"},
#else
        {"a job identifier holding a slash", "a/b"},
#endif
        {"a name longer than any object name", std::string(300, 'x')},
    };
    // This area exists under the fixture's own identifier, which none of the cases uses. Its
    // status must still be 0 at the end, so no failed worker has attached to it by mistake.
    auto area = prepare(validHeader());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto worker = parent::startWorker(test::workerPath(), platform::currentProcessId(), c.uid);
        EXPECT_EQ(worker.wait(kReplyTimeout), test::exitStatus(test::kAttachFailed));
    }
    EXPECT_EQ(area->readStatus(), 0);
}

TEST_F(WorkerProcess, WrongNumberOfItemsEndsWith255AfterFiveSeconds) {
    // One item, three items and none: the worker wants exactly two, the parent's id and the job
    // identifier.
    const std::vector<std::vector<std::string>> cases = {{"1"}, {"1", m_Uid, "extra"}, {}};
    std::vector<ChildProcess> workers;
    const auto started = Clock::now();
    // All workers are started before the first wait, so their five-second delays overlap and the
    // test takes about five seconds instead of fifteen.
    for (const auto& arguments : cases) {
        workers.push_back(parent::startProcess(test::workerPath(), arguments, {.argumentsOnly = true}));
    }
    for (auto& worker : workers) {
        EXPECT_EQ(worker.wait(20s), test::exitStatus(test::kBadCommandLine));
    }
    EXPECT_GE(Clock::now() - started, 5s);
}

TEST_F(WorkerProcess, ParentKilledWhileIdleEndsWith253WithinASecond) {
    auto area = prepare(validHeader());
    // The worker is told to watch a separate process, which the test can kill while it goes on
    // running itself to see the result.
    auto standIn = test::startStandInParent();
    auto worker = startWorker(standIn.id());
    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
    standIn.kill();
    ASSERT_TRUE(standIn.wait(kReplyTimeout).has_value());
    EXPECT_EQ(worker.wait(test::kParentGoneLimit), test::exitStatus(test::kParentGone));
#if !defined(_WIN32)
    EXPECT_FALSE(std::filesystem::exists(m_Objects.path() / ("OvraConExe_" + m_Uid)))
        << "the end event outlived the worker";
#endif
}

TEST_F(WorkerProcess, ParentThatDoesNotExistEndsWith253AtOnce) {
    auto area = prepare(validHeader());
    auto gone = test::startStandInParent();
    // The id is taken while the process lives and used after it has been waited for, when it no
    // longer names that process.
    const pid_t pid = gone.id();
    gone.kill();
    ASSERT_TRUE(gone.wait(kReplyTimeout).has_value());
    auto worker = startWorker(pid);
    EXPECT_EQ(worker.wait(kReplyTimeout), test::exitStatus(test::kParentGone));
}

// The parent dies while the worker converts pass after pass: the watch must
// end the process with 253 every time, whatever the main thread is doing.
TEST_F(WorkerProcess, ParentKilledDuringConversionsEndsWith253EveryTime) {
    // The fixed seed gives the same series of delays on each run of the test, though where in a
    // conversion the kill lands still depends on scheduling.
    std::mt19937 random(12345);
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        // A new identifier for each run keeps its kernel objects apart from those of the run
        // before.
        m_Uid = parent::uniqueUid("busy");
        auto area = prepare(validHeader(4, 8000, 8000));
        auto standIn = test::startStandInParent();
        auto worker = startWorker(standIn.id());
        ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
        ASSERT_EQ(area->request(eCarryOverLine, kReplyTimeout), eCarryOverLineDone);
        std::atomic<bool> killed{false};
        std::thread killer([&] {
            // A delay of 0 to 19999 us spreads the kills over different points of the conversions
            // that the main thread keeps requesting.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
            standIn.kill();
            killed = true;
        });
        test::keepConverting(*area, killed);
        // The killer thread uses standIn, so it must have finished before this thread waits on the
        // same object.
        killer.join();
        ASSERT_TRUE(standIn.wait(kReplyTimeout).has_value());
        const auto gone = Clock::now();
        // The wait allows the longer reply timeout and the limit is checked separately below, so a
        // worker that ends too late is told apart from one that ends with the wrong code.
        EXPECT_EQ(worker.wait(kReplyTimeout), test::exitStatus(test::kParentGone));
        EXPECT_LT(Clock::now() - gone, test::kParentGoneLimit);
    }
}

TEST_F(WorkerProcess, LogsOnlyWhenTheSettingsFileSaysSo) {
    {
        // IsDebug alone must not switch the log on: no log file may appear for this run.
        install(R"(<Calder><OvraConv><General IsDebug="True"/></OvraConv></Calder>)");
        auto area = prepare(validHeader());
        auto worker = startWorker(platform::currentProcessId());
        ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
        area->writeStatus(eEnd);
        ASSERT_EQ(worker.wait(kReplyTimeout), 0);
        EXPECT_FALSE(std::filesystem::exists(logFile()));
#if !defined(_WIN32)
        EXPECT_FALSE(std::filesystem::exists(logFile().parent_path())) << "a folder was made for a log that is off";
#endif
    }
    // The second run gets its own identifier and settings with the log on, and goes through one
    // request so that the log has a line from the command loop.
    m_Uid = parent::uniqueUid("log");
    installWithLog();
    auto area = prepare(validHeader());
    auto worker = startWorker(platform::currentProcessId());
    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
    ASSERT_EQ(area->request(eCarryOverLine, kReplyTimeout), eCarryOverLineDone);
    area->writeStatus(eEnd);
    ASSERT_EQ(worker.wait(kReplyTimeout), 0);
    const std::string log = logText();
    // The process id between its tabs, as it stands in an entry. Below, the place where this and
    // the start text are found must be the first line's length less their own length, so they end
    // that line, while what stands before the id is left open.
    const std::string pid = "\t" + std::to_string(worker.id()) + "\t";
    for (const char* line : {"start OvraConvExe\n", "CarryOverLine\n", "end\n", "end watchParentProcess (normal)",
                             "end mWatchParentThreadInfo\n", "end OvraConvExe\n"}) {
        EXPECT_NE(log.find(std::string("Info \t") + std::to_string(worker.id()) + "\t" + line), std::string::npos)
            << line;
    }
    // The first entry opens the run and the last one closes it.
    EXPECT_EQ(log.substr(0, log.find('\n') + 1).find(pid + "start OvraConvExe\n"),
              log.find('\n') + 1 - (pid + "start OvraConvExe\n").size());
    // Searched from the back: the last "end OvraConvExe" must finish exactly at the end of the
    // file, with nothing logged after it.
    EXPECT_EQ(log.rfind("end OvraConvExe\n"), log.size() - std::strlen("end OvraConvExe\n"));
}

TEST_F(WorkerProcess, KilledParentLeavesTheErrorLineLastInTheLog) {
    installWithLog();
    auto area = prepare(validHeader());
    auto standIn = test::startStandInParent();
    auto worker = startWorker(standIn.id());
    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
    standIn.kill();
    ASSERT_EQ(worker.wait(kReplyTimeout), test::exitStatus(test::kParentGone));
    const std::string log = logText();
    const std::string expected = "Error\t" + std::to_string(worker.id()) +
                                 "\tend watchParentProcess (Error). parent process [" +
                                 std::to_string(standIn.id()) + "] has exited";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    // The search starts at the end of the error line, so only a later entry of the watch can fail
    // it. If no newline follows the line, the inner find gives npos and the search from there
    // finds nothing either.
    EXPECT_EQ(log.find("watchParentProcess", log.find('\n', log.find(expected))), std::string::npos);
}

TEST_F(WorkerProcess, UnreadableConfigurationFileEndsWith252WithoutAReply) {
    struct Case {
        const char* file;
        const char* content;
    };
    // Neither text is well-formed XML: the first leaves both elements open, the second closes
    // BlkList while Plate is still open.
    const Case cases[] = {
        {"CDR_Setting.xml", "<Calder><OvraConv>"},
        {"BlkList.xml", "<BlkList><Plate color=\"0\" mode=\"3\"></BlkList>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        m_Uid = parent::uniqueUid("bad");
        install("<Calder/>");
        // The broken file is written after install has run, so that it is what the worker finds at
        // its start.
        test::writeFile(m_Home.path() / "install" / "Setting" / c.file, c.content);
        auto area = prepare(validHeader());
        auto worker = startWorker(platform::currentProcessId());
        EXPECT_EQ(worker.wait(kReplyTimeout), test::exitStatus(test::kOtherException));
        // Still the 0 of a freshly prepared area: the worker ended before it reported either
        // eReady or an error, so a parent learns of this failure only from the exit code.
        EXPECT_EQ(area->readStatus(), 0);
#if !defined(_WIN32)
        EXPECT_FALSE(std::filesystem::exists(m_Objects.path() / ("OvraConExe_" + m_Uid)))
            << "the end event outlived the worker";
#endif
    }
}

}  // namespace
}  // namespace ovra
