// The command loop in this process, with the worker's state as the process
// entry leaves it, at the moment the parent has gone and the watch has not
// acted yet: the main thread's own look at the parent must keep a standing
// request from being carried out. The watch here is a stand-in that waits,
// so no cut of the job area by the watch can be what keeps the parent's
// memory as it was.

#include "jobcontrol/CommandLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "jobcontrol/WorkerState.h"
#include "platform/NamedLock.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "sharedarea/Status.h"
#include "tests/converter/ConverterFixture.h"
#include "tests/platform/LockProbe.h"

namespace ovra::test {
namespace {

// Runs until the flag it is given is set.
void standInWatch(void* stop) {
    while (!static_cast<std::atomic<bool>*>(stop)->load()) {
        platform::sleepMilliseconds(1);
    }
}

// The worker's reply gate: no reply once its look at the parent says gone.
bool parentStillThere() { return !g_Worker.mParentLook.isNull() && !g_Worker.mParentLook.hasEnded(); }

class CommandLoop : public ConverterTest {
protected:
    void TearDown() override {
        g_Worker.mWatchParentThreadInfo.reset();
        setReplyGate(nullptr);
        ConverterTest::TearDown();
    }

    std::vector<std::uint8_t> areaBytes() const { return std::vector<std::uint8_t>(base(), base() + size()); }
};

// A parent that cannot be looked at counts as gone (the worker's look is a
// null handle here): a conversion or a carry-over standing in the status
// word is read, and neither carried out nor answered.
TEST_F(CommandLoop, WithTheParentGoneAStandingRequestIsNeitherCarriedOutNorAnswered) {
    for (const std::int32_t request : {eConvertAllPlate, eCarryOverLine}) {
        SCOPED_TRACE(request);
        BandConverter& converter = start(validHeader());
        ASSERT_EQ(status(), eReady);
        // Bytes a conversion would clear, and the request.
        std::memset(output().data(), 0xA5, output().size());
        std::memcpy(base(), &request, sizeof request);
        const std::vector<std::uint8_t> before = areaBytes();

        setReplyGate(parentStillThere);
        std::atomic<bool> stopWatch{false};
        g_Worker.mWatchParentThreadInfo.emplace(std::move(*platform::Thread::start(standInWatch, &stopWatch)));
        // The loop waits for the lock, which another holder (a lock object
        // of its own, as another process has) keeps until the watch has
        // stopped: the loop reads the request, does what it does with it,
        // then finds the watch gone and returns.
        auto other = platform::NamedLock::createOrOpen("OvraConv_" + m_Uid);
        ASSERT_TRUE(other);
        other->take();
        // A promise, not an atomic's wait: MinGW's libstdc++ can miss the
        // notification of an atomic's wait and leave the waiter asleep.
        std::promise<std::uint32_t> loopThread;
        std::thread loop([&] {
            loopThread.set_value(platform::currentThreadId());
            runCommandLoop(*m_Area, converter);
        });
        const std::uint32_t loopThreadId = loopThread.get_future().get();
        // Not an assertion: the loop and the watch must be ended either way.
        EXPECT_TRUE(awaitLockWaiter("OvraConv_" + m_Uid, static_cast<std::int32_t>(platform::currentProcessId()),
                                    kWaitLimit, loopThreadId));
        stopWatch = true;
        for (auto limit = std::chrono::steady_clock::now() + kWaitLimit;
             g_Worker.mWatchParentThreadInfo->isRunning() && std::chrono::steady_clock::now() < limit;) {
            std::this_thread::yield();
        }
        other->giveBack();
        loop.join();
        EXPECT_EQ(areaBytes(), before) << "the job area changed after the parent was gone";
        g_Worker.mWatchParentThreadInfo.reset();
        setReplyGate(nullptr);
    }
}

}  // namespace
}  // namespace ovra::test
