// The layer's threads: the one with its "still running" flag, and the one
// its owner joins.

#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "platform/ProcessThreads.h"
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

void countTo1000(void* argument) {
    auto* counter = static_cast<std::atomic<int>*>(argument);
    for (int i = 0; i < 1000; ++i) {
        counter->fetch_add(1, std::memory_order_relaxed);
        yieldProcessor();
    }
}

// join() and the destructor both return only once the procedure has; a
// moved thread is joined by its new owner, once.
TEST(JoinableThreadTest, EveryWayOfLettingGoWaitsForTheProcedure) {
    enum class LetGo { eJoin, eDestroy, eMoveThenDestroy, eJoinTwice };
    for (const LetGo way : {LetGo::eJoin, LetGo::eDestroy, LetGo::eMoveThenDestroy, LetGo::eJoinTwice}) {
        SCOPED_TRACE(static_cast<int>(way));
        std::atomic<int> counter{0};
        {
            auto thread = JoinableThread::start(countTo1000, &counter);
            ASSERT_TRUE(thread);
            switch (way) {
                case LetGo::eJoin:
                    thread->join();
                    EXPECT_EQ(counter.load(), 1000);
                    break;
                case LetGo::eDestroy:
                    break;
                case LetGo::eMoveThenDestroy: {
                    JoinableThread moved = std::move(*thread);
                    break;
                }
                case LetGo::eJoinTwice:
                    thread->join();
                    thread->join();
                    break;
            }
        }
        EXPECT_EQ(counter.load(), 1000);
    }
}

// In a process of its own, whose main thread (a child body's) is its only
// thread until here: a thread that lives is counted, one that has been
// joined is not. Ends with 0 when both hold.
OVRA_CHILD_BODY(countOwnThreads) {
    std::promise<void> go;
    auto waiter = JoinableThread::start(
        [](void* promise) { static_cast<std::promise<void>*>(promise)->get_future().wait(); }, &go);
    if (!waiter) {
        return 3;
    }
    if (awaitOnlyThread(std::chrono::milliseconds(50))) {
        return 1;  // the living thread was not counted
    }
    go.set_value();
    waiter->join();
    return awaitOnlyThread(test::kWaitLimit) ? 0 : 2;
}

TEST(ProcessThreadsTest, OnlyThreadsThatStillExistAreWaitedFor) {
    EXPECT_EQ(test::runChild("countOwnThreads"), 0);
}

TEST(SleepTest, SleepsAtLeastAsLongAsAsked) {
    for (const unsigned microseconds : {0u, 1u, 300u, 2000u}) {
        const auto before = std::chrono::steady_clock::now();
        sleepMicroseconds(microseconds);
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::microseconds(microseconds));
    }
}

}  // namespace
}  // namespace ovra::platform
