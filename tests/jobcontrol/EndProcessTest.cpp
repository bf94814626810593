// How the worker's process ends: the exit-time steps (the release of the
// job area, static destructors) run only while no watch thread can still
// touch what they destroy.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "jobcontrol/WorkerState.h"
#include "platform/Thread.h"

namespace ovra {
namespace {

void markExitTimeSteps() { std::fputs("exit-time steps ran", stderr); }

void waitForever(void*) {
    for (;;) {
        platform::sleepMilliseconds(1000);
    }
}

class EndProcessTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(EndProcessTest, RunsTheExitTimeStepsWhenNoWatchRuns) {
    EXPECT_EXIT(
        {
            std::atexit(markExitTimeSteps);
            endProcess(7);
        },
        ::testing::ExitedWithCode(7), "exit-time steps ran");
}

TEST_F(EndProcessTest, SkipsTheExitTimeStepsWhileTheWatchRuns) {
    EXPECT_EXIT(
        {
            std::atexit(markExitTimeSteps);
            g_Worker.mWatchParentThreadInfo.emplace(std::move(*platform::Thread::start(waitForever, nullptr)));
            endProcess(7);
        },
        ::testing::ExitedWithCode(7), "^$");
}

}  // namespace
}  // namespace ovra
