// ovraconv-job interrupted at any moment of its run, from its first
// instruction on: while it starts, reads its page, starts the worker, runs
// the passes and waits for the worker's end. Every run ends with 128 + the
// signal's number and leaves nothing of its own behind. The moments are a
// table of delays after the start; the run's phases fall differently among
// them from one machine, build and load to the next.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "jobcontrol/ProcessEntry.h"
#include "platform/ChildProcess.h"
#include "platform/InputStream.h"
#include "platform/Interruption.h"
#include "platform/Pipe.h"
#include "platform/Process.h"
#include "tests/support/ChildBody.h"
#include "tests/support/TestEnvironment.h"
#include "tests/tools/ToolRunner.h"

namespace ovra::job {
namespace {

// The real worker, run in this process, that serves the whole job and then
// stays in its exit until the tool has ended: no moment of a run comes
// after the run's own end, however long the delay.
OVRA_CHILD_BODY(servingWorker) {
    static const platform::ProcessHandle tool = platform::ProcessHandle::open(std::stoi(arguments.at(0)));
    std::atexit([] { platform::waitUnlessInterrupted(tool.nativeHandle(), std::chrono::minutes(2)); });
    std::string self = platform::currentExecutablePath();
    std::vector<std::string> items = arguments;
    std::vector<char*> argv = {self.data()};
    for (std::string& item : items) argv.push_back(item.data());
    argv.push_back(nullptr);
    return ovra::runWorker(static_cast<int>(argv.size() - 1), argv.data());
}

bool canInterrupt() { return platform::interruptProcess(static_cast<std::int32_t>(platform::currentProcessId()), 0); }

// Delays from the start of the run, in milliseconds; each run takes the
// next of the interruptions in turn.
struct Moment {
    int delay;
    int number;
};
std::vector<Moment> moments(const std::vector<int>& delays) {
    const std::vector<int> numbers = platform::interruptionNumbers();
    std::vector<Moment> all;
    for (std::size_t i = 0; i < delays.size(); ++i) all.push_back({delays[i], numbers[i % numbers.size()]});
    return all;
}

void interruptAfter(std::int32_t pid, const Moment& moment) {
    // The delay is the moment under test, not a wait for the other side.
    std::this_thread::sleep_for(std::chrono::milliseconds(moment.delay));
    EXPECT_TRUE(platform::interruptProcess(pid, moment.number));
}

void expectInterrupted(const ToolRun& run, const Moment& moment, const fs::path& out) {
    EXPECT_EQ(run.status, 128 + moment.number) << run.err;
    // A run that the signal reached before it caught signals ends by it,
    // without a word; a run that caught it says so.
    if (!run.err.empty()) {
        EXPECT_NE(run.err.find("interrupted by " + platform::interruptionName(moment.number)), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(entriesOf(out), std::vector<std::string>{}) << "left in the output folder";
}

TEST(JobToolInterruption, AtAnyMomentOfAJobTheRunEndsWith128PlusTheSignalAndLeavesNothing) {
    if (!canInterrupt()) GTEST_SKIP() << "no interruption can be sent to another process here";
    const std::string self = platform::currentExecutablePath();
    for (const Moment& moment : moments({0, 1, 2, 3, 5, 8, 12, 18, 25, 35, 50, 70, 100, 140, 200, 280, 400})) {
        SCOPED_TRACE(std::to_string(moment.delay) + " ms, " + platform::interruptionName(moment.number));
        test::TempDir dir;
        const fs::path out = dir.path() / "out";
        RunSetting setting;
        setting.env = {std::string(test::kChildBodyVariable) + "=servingWorker"};
        setting.whileRunning = [&](std::int32_t pid) { interruptAfter(pid, moment); };
        const ToolRun run =
            runTool(dir.path(), {"--worker", self, "--timeout", "60", "--out", arg(out), "--quiet"}, setting);
        expectInterrupted(run, moment, out);
    }
}

TEST(JobToolInterruption, AtAnyMomentOfAWaitForInputTheRunEnds) {
    if (!canInterrupt()) GTEST_SKIP() << "no interruption can be sent to another process here";
    // A FIFO that nobody writes, and standard input that gets no byte: the
    // run opens and waits at once, before it has made anything.
    test::TempDir dir;
    const fs::path fifo = dir.path() / "never";
    const std::error_code made = platform::makeFifo(arg(fifo));
    auto pipe = platform::Pipe::create();
    ASSERT_TRUE(pipe) << pipe.reason();
    for (const Moment& moment : moments({0, 1, 2, 3, 4, 6, 8, 11, 15, 20, 30, 45, 60})) {
        for (const bool fromFifo : {true, false}) {
            if (fromFifo && made) continue;  // no FIFOs in this file system
            SCOPED_TRACE(std::to_string(moment.delay) + " ms, " + platform::interruptionName(moment.number) +
                         (fromFifo ? ", a FIFO" : ", standard input"));
            const fs::path out = dir.path() / "out";
            RunSetting setting;
            setting.whileRunning = [&](std::int32_t pid) { interruptAfter(pid, moment); };
            std::vector<std::string> args = {"--page", fromFifo ? arg(fifo) : "-", "--out", arg(out)};
            const ToolRun run = fromFifo ? runTool(dir.path(), args, setting)
                                         : runTool(dir.path(), args, [&] {
                                               RunSetting withInput = setting;
                                               withInput.standardInput = pipe->readEnd();
                                               return withInput;
                                           }());
            expectInterrupted(run, moment, out);
        }
    }
}

}  // namespace
}  // namespace ovra::job
