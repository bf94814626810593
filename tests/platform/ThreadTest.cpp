// The layer's thread and its "still running" flag.

#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tests/support/ChildBody.h"

namespace ovra::platform {
namespace {

struct Work {
    std::promise<void> started;
    std::promise<void> go;
    bool released = false;
    int result = 0;  // written by the thread, read after isRunning() turned false
};

void waitThenWork(void* argument) {
    auto* work = static_cast<Work*>(argument);
    work->started.set_value();
    work->released = work->go.get_future().wait_for(test::kWaitLimit) == std::future_status::ready;
    work->result = 42;
}

TEST(ThreadTest, RunsUntilTheProcedureHasReturned) {
    Work work;
    auto thread = Thread::start(waitThenWork, &work);
    ASSERT_TRUE(thread);
    // The procedure runs and cannot return before it is let go.
    ASSERT_EQ(work.started.get_future().wait_for(test::kWaitLimit), std::future_status::ready);
    EXPECT_TRUE(thread->isRunning());

    work.go.set_value();
    const auto deadline = std::chrono::steady_clock::now() + test::kWaitLimit;
    while (thread->isRunning() && std::chrono::steady_clock::now() < deadline) {
        yieldProcessor();
    }
    ASSERT_FALSE(thread->isRunning()) << "the flag was never cleared";
    EXPECT_TRUE(work.released);
    EXPECT_EQ(work.result, 42) << "the flag was cleared before the procedure's last step";
}

}  // namespace
}  // namespace ovra::platform
