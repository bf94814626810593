// Starting and waiting for another process, as a parent starts its worker.

#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "platform/Environment.h"
#include "platform/Pipe.h"
#include "platform/Process.h"
#include "platform/StdioFile.h"
#include "platform/Thread.h"
#include "tests/support/ChildBody.h"
#include "tests/support/TestEnvironment.h"

namespace ovra::platform {
namespace {

OVRA_CHILD_BODY(endWith) { return std::stoi(arguments.at(0)); }

OVRA_CHILD_BODY(liveUntilKilled) {
    test::Signal::raise(arguments.at(0));
    parkForever();
}

// Ends with 0 when, after prepareProcess, every standard stream is the null device.
OVRA_CHILD_BODY(checkStandardStreams) {
    prepareProcess();
    for (int stream = 0; stream <= 2; ++stream) {
        std::error_code error;
        if (std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(stream), error) != "/dev/null") {
            return 10 + stream;
        }
    }
    return 0;
}

// Copies its standard input byte for byte into the file arguments[0], and
// writes the variable arguments[1] (or "unset") to standard output and
// "done" to standard error.
OVRA_CHILD_BODY(copyInputAndTellVariable) {
    std::FILE* in = binaryStandardInput();
    std::FILE* out = openForWriting(arguments.at(0));
    if (out == nullptr) {
        return 2;
    }
    char chunk[4096];
    for (std::size_t got = 0; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
        std::fwrite(chunk, 1, got, out);
    }
    std::fclose(out);
    std::fputs(environmentVariable(arguments.at(1)).value_or("unset").c_str(), stdout);
    std::fputs("done", stderr);
    return 0;
}

TEST(ChildProcessTest, TheStandardStreamsAndTheEnvironmentAreTheChildsAsGiven) {
    test::TempDir dir;
    // Bytes that a stream in text mode would change or stop at.
    static constexpr char kAwkward[] = "line\r\nend\x1a after\0zero";
    const std::string input = std::string(kAwkward, sizeof kAwkward - 1) + std::string(100000, 'x');
    const std::string copy = (dir.path() / "copy.bin").string();
    const test::ScopedEnv inherited("OVRATEST_KEPT", "inherited");
    const test::ScopedEnv replaced("OVRATEST_REPLACED", "old");
    struct Case {
        const char* variable;
        const char* told;
    };
    for (const Case& c : {Case{"OVRATEST_KEPT", "inherited"}, Case{"OVRATEST_REPLACED", "new"},
                          Case{"OVRATEST_ADDED", "added"}}) {
        SCOPED_TRACE(c.variable);
        auto pipe = Pipe::create();
        ASSERT_TRUE(pipe) << pipe.reason();
        ChildProcess::Options options;
        options.standardInput = pipe->readEnd();
        options.standardOutputFile = (dir.path() / "out.txt").string();
        options.standardErrorFile = (dir.path() / "err.txt").string();
        options.environment = {"OVRATEST_REPLACED=new", "OVRATEST_ADDED=added"};
        ChildProcess child = test::startChild("copyInputAndTellVariable", {copy, c.variable}, options);
        pipe->closeReadEnd();
        EXPECT_TRUE(pipe->write(input));
        pipe->closeWriteEnd();
        EXPECT_EQ(child.wait(test::kWaitLimit), 0);
        EXPECT_EQ(test::readFile(copy), input);
        EXPECT_EQ(test::readFile(dir.path() / "out.txt"), c.told);
        EXPECT_EQ(test::readFile(dir.path() / "err.txt"), "done");
    }
    EXPECT_EQ(environmentVariable("OVRATEST_ADDED"), std::nullopt) << "the child's variables are its own";
}

TEST(ChildProcessTest, TheExitStatusComesThroughAsTheSystemReportsIt) {
    for (const int code : {0, 1, 42, 252, 255}) {
        EXPECT_EQ(test::runChild("endWith", {std::to_string(code)}), code);
    }
#if !defined(_WIN32)
    EXPECT_EQ(test::runChild("endWith", {"-3"}), 253) << "a parent on Linux sees the low 8 bits";
#endif
}

TEST(ChildProcessTest, AChildThatRunsOnIsWaitedForBoundedAndCanBeKilled) {
    test::Signal started;
    ChildProcess child = test::startChild("liveUntilKilled", {started.name()});
    ASSERT_TRUE(started.wait());
    EXPECT_TRUE(child.running());
    EXPECT_EQ(child.wait(std::chrono::milliseconds(20)), std::nullopt);
    child.kill();
    const auto status = child.wait(test::kWaitLimit);
    ASSERT_TRUE(status);
#if !defined(_WIN32)
    EXPECT_EQ(*status, 128 + 9) << "killed by SIGKILL";
#endif
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.wait(std::chrono::milliseconds(0)), status) << "the status stays known";
}

#if !defined(_WIN32)
// In a process that ignores SIGCHLD: a child that ends, one that is killed,
// and one that lives on are each seen as they are, at once, though the
// system reaps them and keeps their statuses from everybody.
OVRA_CHILD_BODY(watchChildrenWithChildEndsIgnored) {
    ChildProcess ended = test::startChild("endWith", {"3"});
    if (ended.wait(test::kWaitLimit) != ChildProcess::kUnknownExitStatus || ended.running()) {
        return 10;
    }
    test::Signal started;
    ChildProcess killed = test::startChild("liveUntilKilled", {started.name()});
    if (!started.wait() || !killed.running() || killed.wait(std::chrono::milliseconds(20))) {
        return 11;
    }
    killed.kill();
    if (killed.wait(test::kWaitLimit) != ChildProcess::kUnknownExitStatus) {
        return 12;
    }
    return 0;
}

TEST(ChildProcessTest, AProcessThatIgnoresChildEndsSeesThemAtOnceWithoutTheirStatus) {
    ChildProcess parent = test::startChildIgnoringChildEnds("watchChildrenWithChildEndsIgnored");
    EXPECT_EQ(parent.wait(2 * test::kWaitLimit), 0);
}
#endif

// Burns `arguments[0]` milliseconds of its own processor time, raises the
// signal arguments[1] and lives until it is killed.
OVRA_CHILD_BODY(burnProcessorTime) {
    const std::clock_t until = std::clock() + std::stol(arguments.at(0)) * CLOCKS_PER_SEC / 1000;
    volatile unsigned spin = 0;
    while (std::clock() < until) {
        spin = spin + 1;
    }
    test::Signal::raise(arguments.at(1));
    parkForever();
}

// What the system counts for a child: at least the processor time the child
// itself has seen go by (in its own clock), none once it is waited for.
TEST(ChildProcessTest, ProcessorTimeIsWhatTheChildUsedAndNothingOnceItEnded) {
    test::Signal burnt;
    ChildProcess child = test::startChild("burnProcessorTime", {"200", burnt.name()});
    ASSERT_TRUE(burnt.wait());
    const auto used = child.processorTime();
    ASSERT_TRUE(used.has_value());
#if defined(_WIN32)
    // There std::clock counts time gone by, not processor time: on a busy
    // machine the child may have had less of the processor than that.
    EXPECT_GT(*used, std::chrono::microseconds(0));
#else
    // The system counts whole clock ticks (10 ms), so a little may be missing.
    EXPECT_GE(*used, std::chrono::milliseconds(180));
#endif
    child.kill();
    ASSERT_TRUE(child.wait(test::kWaitLimit));
    EXPECT_FALSE(child.processorTime().has_value());
}

TEST(ChildProcessTest, GoingAwayKillsAChildThatStillRuns) {
    test::Signal started;
    std::int32_t id = 0;
    {
        ChildProcess child = test::startChild("liveUntilKilled", {started.name()});
        ASSERT_TRUE(started.wait());
        id = child.id();
    }
    const ProcessHandle handle = ProcessHandle::open(id);
    EXPECT_TRUE(handle.isNull() || handle.hasEnded()) << "the child outlived its owner";
}

TEST(ChildProcessTest, AProgramThatCannotBeStartedFailsWithItsReason) {
    test::TempDir dir;
    const auto child = ChildProcess::spawn((dir.path() / "missing").string(), {});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(child.reason().empty());
}

#if !defined(_WIN32)
TEST(ChildProcessTest, StandardStreamsClosedAtTheStartArePreparedOnTheNullDevice) {
    auto child = ChildProcess::spawn(currentExecutablePath(), {"--ovra-child", "checkStandardStreams"},
                                     {.closeStandardStreams = true});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(test::kWaitLimit), 0);
}
#endif

}  // namespace
}  // namespace ovra::platform
