// The named lock against real flocks, with a second process on the other side.

#include "platform/NamedLock.h"

#include "platform/ChildProcess.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "tests/platform/LockProbe.h"
#include "tests/platform/ObjectDirTest.h"

namespace ovra::platform {
namespace {

using test::startChild;

constexpr const char* kName = "OvraConv_42";

class NamedLockTest : public test::ObjectDirTest {
protected:
    std::string lockPath() const { return pathOf(kName); }
};

// In a child: opens the lock by name, takes it and ends with 0.
OVRA_CHILD_BODY(takeAndEnd) {
    auto lock = NamedLock::createOrOpen(kName);
    if (!lock) {
        return 1;
    }
    lock->take();
    return lock->depth() == 1 ? 0 : 2;
}

// In a child: takes the lock, raises the signal arguments[0] and holds the
// lock until it is killed.
OVRA_CHILD_BODY(takeAndHold) {
    auto lock = NamedLock::createOrOpen(kName);
    if (!lock) {
        return 1;
    }
    lock->take();
    test::Signal::raise(arguments.at(0));
    for (;;) {
        sleepMilliseconds(1000);
    }
}

#if !defined(_WIN32)
TEST_F(NamedLockTest, CreatesItsFilePrivateToTheUserAndLeavesItBehind) {
    {
        auto lock = NamedLock::createOrOpen(kName);
        ASSERT_TRUE(lock);
        EXPECT_EQ(lock->depth(), 0);
        EXPECT_EQ(test::lockIsFree(kName), true) << "a new lock is not taken";
    }
    struct stat st {};
    ASSERT_EQ(::stat(lockPath().c_str(), &st), 0) << "the parent removes the lock file, not the lock";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(NamedLock::createOrOpen(kName)) << "an existing lock file is opened";
}
#endif

TEST_F(NamedLockTest, AnotherProcessWaitsUntilTheHolderGivesItBack) {
    auto lock = NamedLock::createOrOpen(kName);
    ASSERT_TRUE(lock);
    lock->take();
    EXPECT_EQ(test::lockIsFree(kName), false);

    ChildProcess taker = startChild("takeAndEnd");
    ASSERT_TRUE(test::awaitLockWaiter(kName, taker.id())) << "the second process never asked for the lock";
    EXPECT_FALSE(taker.wait(std::chrono::milliseconds(0))) << "the second process took a held lock";

    lock->giveBack();
    EXPECT_EQ(lock->depth(), 0);
    EXPECT_EQ(taker.wait(test::kWaitLimit), 0);
}

// What the tests here see of a waiter: a process that holds the lock and
// sleeps is not waiting for it, one that takes it while it is held is.
TEST_F(NamedLockTest, AProcessIsSeenWaitingOnlyWhileItWaitsForTheLock) {
    test::Signal taken;
    ChildProcess holder = startChild("takeAndHold", {taken.name()});
    ASSERT_TRUE(taken.wait());
    EXPECT_FALSE(test::awaitLockWaiter(kName, holder.id(), std::chrono::milliseconds(100)))
        << "the holder sleeps, it does not wait";

    ChildProcess taker = startChild("takeAndEnd");
    EXPECT_TRUE(test::awaitLockWaiter(kName, taker.id()));
    holder.kill();
    EXPECT_EQ(taker.wait(test::kWaitLimit), 0);
}

TEST_F(NamedLockTest, TheNextTakerGetsTheLockOfAHolderThatWasKilled) {
    test::Signal taken;
    ChildProcess holder = startChild("takeAndHold", {taken.name()});
    ASSERT_TRUE(taken.wait());
    EXPECT_EQ(test::lockIsFree(kName), false);

    holder.kill();
    ASSERT_TRUE(holder.wait(test::kWaitLimit));
    EXPECT_EQ(test::runChild("takeAndEnd"), 0);

    auto lock = NamedLock::createOrOpen(kName);
    ASSERT_TRUE(lock);
    lock->take();
    EXPECT_EQ(test::lockIsFree(kName), false);
    lock->giveBack();
}

TEST_F(NamedLockTest, IsReentrantForItsHolderAndCountsEveryTake) {
    auto lock = NamedLock::createOrOpen(kName);
    ASSERT_TRUE(lock);

    lock->take();
    lock->take();  // the holder must not wait for itself
    EXPECT_EQ(lock->depth(), 2);
    lock->giveBack();
    EXPECT_EQ(lock->depth(), 1);
    EXPECT_EQ(test::lockIsFree(kName), false) << "an inner give-back let the lock go";

    ChildProcess taker = startChild("takeAndEnd");
    ASSERT_TRUE(test::awaitLockWaiter(kName, taker.id()));
    lock->giveBack();
    EXPECT_EQ(lock->depth(), 0);
    EXPECT_EQ(taker.wait(test::kWaitLimit), 0);
}

// A try never waits: it fails while another process holds the lock, takes a
// free one, and only counts one more for the holder.
TEST_F(NamedLockTest, ATryTakesAFreeLockAndNeverWaitsForAHeldOne) {
    auto lock = NamedLock::createOrOpen(kName);
    ASSERT_TRUE(lock);
    {
        test::Signal taken;
        ChildProcess holder = startChild("takeAndHold", {taken.name()});
        ASSERT_TRUE(taken.wait());
        EXPECT_FALSE(lock->tryTake()) << "a try took a lock another process holds";
        EXPECT_EQ(lock->depth(), 0);
        holder.kill();
        ASSERT_TRUE(holder.wait(test::kWaitLimit));
    }
    ASSERT_TRUE(lock->tryTake()) << "the lock of a killed holder is free";
    EXPECT_EQ(lock->depth(), 1);
    EXPECT_EQ(test::lockIsFree(kName), false);
    EXPECT_TRUE(lock->tryTake());
    EXPECT_EQ(lock->depth(), 2);
    lock->giveBack();
    lock->giveBack();
    EXPECT_EQ(test::lockIsFree(kName), true);
}

// A holder that lets go while the taker is still trying: the taker gets the
// lock then, and a holder that keeps it past the tries makes the taker wait.
TEST_F(NamedLockTest, ATakeGetsTheLockOnceTheHolderLetsGoWhetherItTriedOrWaited) {
    auto lock = NamedLock::createOrOpen(kName);
    ASSERT_TRUE(lock);
    for (const auto hold : {std::chrono::microseconds(0), std::chrono::microseconds(20), std::chrono::microseconds(20000)}) {
        SCOPED_TRACE(hold.count());
        lock->take();
        // The other taker is a process of its own: a flock is held per open
        // file, and this process's file is the one taken.
        ChildProcess taker = startChild("takeAndEnd");
        if (hold.count() >= 20000) {
            ASSERT_TRUE(test::awaitLockWaiter(kName, taker.id())) << "the taker never waited";
        } else {
            std::this_thread::sleep_for(hold);
        }
        lock->giveBack();
        EXPECT_EQ(taker.wait(test::kWaitLimit), 0);
    }
}

// A take that won while still trying counts one take, as one that waited
// does. Two lock objects of one process stand for two processes here (each
// has a file of its own to lock): the holder lets go a few microseconds
// after the taker has begun, again and again, so that many of the takes win
// during the tries and the others wait.
TEST_F(NamedLockTest, EveryTakeCountsOneWhetherItWonTryingOrWaiting) {
    auto holder = NamedLock::createOrOpen(kName);
    auto taker = NamedLock::createOrOpen(kName);
    ASSERT_TRUE(holder && taker);
    for (int round = 0; round < 200; ++round) {
        holder->take();
        std::atomic<bool> trying{false};
        int depth = 0;
        // The give-back on the taking thread: a mutex of Windows is its
        // owning thread's.
        std::thread other([&] {
            trying = true;
            taker->take();
            depth = taker->depth();
            taker->giveBack();
        });
        while (!trying) {
            std::this_thread::yield();
        }
        const auto letGo = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 80);
        while (std::chrono::steady_clock::now() < letGo) {
        }
        holder->giveBack();
        other.join();
        ASSERT_EQ(depth, 1) << "round " << round;
        ASSERT_EQ(taker->depth(), 0);
        ASSERT_TRUE(holder->tryTake()) << "the taker kept the lock after its give-back, round " << round;
        holder->giveBack();
    }
}

// In a child: raises the signal arguments[0], then takes the lock with a
// deadline far off; ends with 0 when it has it, counted once.
OVRA_CHILD_BODY(takeBeforeTheLimit) {
    auto lock = NamedLock::createOrOpen(kName);
    if (!lock) {
        return 1;
    }
    test::Signal::raise(arguments.at(0));
    if (!lock->takeBefore(std::chrono::steady_clock::now() + test::kWaitLimit)) {
        return 2;
    }
    return lock->depth() == 1 ? 0 : 3;
}

// A take with a deadline gives up while another process holds the lock and
// counts nothing then; it has the lock once the holder lets go in time; for
// the holder it only counts one more.
TEST_F(NamedLockTest, ATakeWithADeadlineGivesUpOnAHeldLockAndTakesAFreedOne) {
    using namespace std::chrono_literals;
    auto lock = NamedLock::createOrOpen(kName);
    ASSERT_TRUE(lock);
    {
        test::Signal taken;
        ChildProcess holder = startChild("takeAndHold", {taken.name()});
        ASSERT_TRUE(taken.wait());
        EXPECT_FALSE(lock->takeBefore(std::chrono::steady_clock::now() + 30ms));
        EXPECT_EQ(lock->depth(), 0);
        EXPECT_FALSE(lock->takeBefore(std::chrono::steady_clock::now())) << "a deadline passed already is one try";
        EXPECT_EQ(lock->depth(), 0);
        holder.kill();
        ASSERT_TRUE(holder.wait(test::kWaitLimit));
    }
    ASSERT_TRUE(lock->takeBefore(std::chrono::steady_clock::now() + test::kWaitLimit));
    EXPECT_EQ(lock->depth(), 1);
    EXPECT_TRUE(lock->takeBefore(std::chrono::steady_clock::now())) << "the holder waited for itself";
    EXPECT_EQ(lock->depth(), 2);
    lock->giveBack();
    EXPECT_EQ(test::lockIsFree(kName), false);

    // The holder lets go while the other one takes with its deadline.
    test::Signal trying;
    ChildProcess taker = startChild("takeBeforeTheLimit", {trying.name()});
    ASSERT_TRUE(trying.wait());
    lock->giveBack();
    EXPECT_EQ(taker.wait(test::kWaitLimit), 0);
}

TEST_F(NamedLockTest, AGiveBackWithoutATakeChangesNothing) {
    auto lock = NamedLock::createOrOpen(kName);
    ASSERT_TRUE(lock);
    lock->giveBack();
    EXPECT_EQ(lock->depth(), 0);
    EXPECT_EQ(test::lockIsFree(kName), true);

    lock->take();  // one take holds it again: the stray give-back did not count below zero
    EXPECT_EQ(lock->depth(), 1);
    EXPECT_EQ(test::lockIsFree(kName), false);
    lock->giveBack();
    EXPECT_EQ(test::lockIsFree(kName), true);
}

TEST_F(NamedLockTest, ClosingAHeldLockLetsItGo) {
    {
        auto lock = NamedLock::createOrOpen(kName);
        ASSERT_TRUE(lock);
        lock->take();
        lock->take();
    }
    EXPECT_EQ(test::lockIsFree(kName), true);
}

TEST_F(NamedLockTest, AScopedLockHoldsTheLockForItsScopeAlone) {
    auto lock = NamedLock::createOrOpen(kName);
    ASSERT_TRUE(lock);
    try {
        ScopedLock hold(*lock);
        EXPECT_EQ(lock->depth(), 1);
        EXPECT_EQ(test::lockIsFree(kName), false);
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(lock->depth(), 0) << "a scope left by an exception kept the lock";
    EXPECT_EQ(test::lockIsFree(kName), true);
}

}  // namespace
}  // namespace ovra::platform
