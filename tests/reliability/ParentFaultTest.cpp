// A parent may die at any moment, hold the lock as it dies, signal the end
// event at odd times or leave a broken mapping behind. Whatever it does, the
// worker must end with the defined status, promptly, and write nothing for a
// parent that is gone.


#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "parent/ParentJob.h"
#include "platform/Event.h"
#include "platform/NamedLock.h"
#include "platform/Process.h"
#include "tests/platform/LockProbe.h"
#include "tests/support/ChildBody.h"
#include "tests/support/WorkerJob.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::ChildProcess;
using test::kReplyTimeout;
using test::validHeader;

using ParentFault = test::WorkerTest;

enum class Moment { SetUp, Idle, Stores, Conversion };

struct FaultCase {
    const char* name;
    Moment moment;
    int runs;
    // OVRACONV_THREADS for the worker; null: as the test runs.
    const char* threads = nullptr;
};

// Kills the stand-in parent at a random point of `moment` and checks that the
// worker ends with 253, within a second once it is set up, and that the
// status word no longer changes once the parent has been reaped.
TEST_F(ParentFault, ParentKilledAtRandomMomentsAlwaysEndsWith253) {
    const FaultCase cases[] = {
        {"during set-up", Moment::SetUp, 100},
        {"while idle", Moment::Idle, 50},
        {"during stores", Moment::Stores, 75},
        {"in the middle of a conversion", Moment::Conversion, 75},
        // Kills land while the pool's threads write into the job area.
        {"in the middle of a conversion on eight threads", Moment::Conversion, 50, "8"},
    };
    std::mt19937 random(20261218);
    for (const FaultCase& c : cases) {
        std::optional<test::ScopedEnv> threads;
        if (c.threads != nullptr) {
            threads.emplace("OVRACONV_THREADS", c.threads);
        }
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE(testing::Message() << c.name << ", run " << run);
            m_Uid = parent::uniqueUid("fault");
            const bool heavy = c.moment == Moment::Conversion;
            auto area = prepare(heavy ? validHeader(4, 6000, 6000) : validHeader(2, 256));
            auto standIn = test::startStandInParent();
            auto worker = startWorker(standIn.id());
            switch (c.moment) {
                case Moment::SetUp:
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
                    break;
                case Moment::Idle:
                    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
                    break;
                case Moment::Stores: {
                    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
                    ASSERT_EQ(area->request(eCarryOverLine, kReplyTimeout), eCarryOverLineDone);
                    const unsigned stores = random() % 100;
                    for (unsigned i = 0; i < stores; ++i) {
                        ASSERT_EQ(area->request(eStoreScrLine, kReplyTimeout), eWaitScrLine);
                    }
                    area->writeStatus(eStoreScrLine);
                    break;
                }
                case Moment::Conversion:
                    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
                    ASSERT_EQ(area->request(eCarryOverLine, kReplyTimeout), eCarryOverLineDone);
                    break;
            }
            if (c.moment == Moment::Conversion) {
                std::atomic<bool> killed{false};
                const auto delay = std::chrono::microseconds(random() % 5000);
                std::thread killer([&] {
                    std::this_thread::sleep_for(delay);
                    standIn.kill();
                    killed = true;
                });
                test::keepConverting(*area, killed);
                killer.join();
            } else {
                standIn.kill();
            }
            ASSERT_TRUE(standIn.wait(kReplyTimeout).has_value());
            const auto gone = Clock::now();
            const std::int32_t statusWhenGone = area->readStatus();
            const auto status = worker.wait(kReplyTimeout);
            ASSERT_TRUE(status.has_value()) << "the worker hangs";
            EXPECT_EQ(*status, test::exitStatus(test::kParentGone));
            // A worker that is still starting (slow under Wine on a loaded
            // machine) cannot watch yet; once it does, the loss takes it
            // down within the second.
            if (c.moment != Moment::SetUp) {
                EXPECT_LT(Clock::now() - gone, test::kParentGoneLimit);
            }
            EXPECT_EQ(area->readStatus(), statusWhenGone) << "a reply was written after the parent had gone";
        }
    }
}

// Holds the lock of job arguments[0] as a parent does, raises the signal
// arguments[1], and lives until it is killed.
OVRA_CHILD_BODY(holdTheJobLock) {
    auto lock = platform::NamedLock::createOrOpen("OvraConv_" + arguments.at(0));
    if (!lock) {
        return 1;
    }
    lock->take();
    test::Signal::raise(arguments.at(1));
    platform::parkForever();
}

// A parent that dies while it holds the lock: the worker waits on the lock
// in its set-up, the kernel frees the lock with the dead holder, and the
// watch ends the worker.
TEST_F(ParentFault, ParentKilledWhileHoldingTheLock) {
    auto area = prepare(validHeader());
    test::Signal held;
    ChildProcess holder = test::startChild("holdTheJobLock", {m_Uid, held.name()});
    ASSERT_TRUE(held.wait());

    auto worker = startWorker(holder.id());
    ASSERT_TRUE(test::awaitLockWaiter("OvraConv_" + m_Uid, worker.id())) << "the worker never waited for the lock";
    EXPECT_EQ(area->header().m_Status, 0) << "the worker wrote while another process held the lock";

    holder.kill();
    ASSERT_TRUE(holder.wait(kReplyTimeout));
    const auto gone = Clock::now();
    EXPECT_EQ(worker.wait(kReplyTimeout), test::exitStatus(test::kParentGone));
    EXPECT_LT(Clock::now() - gone, test::kParentGoneLimit);
}

// A signal given before the watch starts is cleared; one given afterwards,
// even twice, ends the worker normally.
TEST_F(ParentFault, EndEventSignalledTwiceBeforeAndAfterTheWatchStarts) {
    auto area = prepare(validHeader());
    auto early = platform::NamedEvent::createOrOpen("OvraConExe_" + m_Uid);
    ASSERT_TRUE(early);
    early->set();
    early->set();

    auto worker = startWorker(platform::currentProcessId());
    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
    // The worker clears the event before its watch starts, and the watch
    // starts before the set-up answers: a signal still standing now would
    // end the watch at once.
    EXPECT_FALSE(early->isSignalled()) << "a signal from before the start still stands";
    ASSERT_EQ(area->request(eCarryOverLine, kReplyTimeout), eCarryOverLineDone);

    EXPECT_TRUE(area->signalEnd());
    EXPECT_TRUE(area->signalEnd());
    EXPECT_EQ(worker.wait(kReplyTimeout), 0);
#if !defined(_WIN32)
    // The worker opened a FIFO it did not make, so it leaves it in place.
    EXPECT_TRUE(std::filesystem::exists(m_Objects.path() / ("OvraConExe_" + m_Uid)));
#endif
}

#if !defined(_WIN32)
// A mapping file changed under the parent: only on Linux is a mapping a
// file that can be removed or shortened.
TEST_F(ParentFault, BrokenMappingBeforeAttachment) {
    struct Case {
        const char* what;
        long long size;  // -1: the mapping file is removed
        int exitStatus;
    };
    const Case cases[] = {
        {"mapping removed", -1, 254},
        {"mapping truncated to nothing", 0, 254},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Uid = parent::uniqueUid("map");
        auto area = prepare(validHeader());
        const auto mapping = m_Objects.path() / ("OvraConvMem_" + m_Uid);
        if (c.size < 0) {
            std::filesystem::remove(mapping);
        } else {
            std::filesystem::resize_file(mapping, static_cast<std::uintmax_t>(c.size));
        }
        auto worker = startWorker(platform::currentProcessId());
        EXPECT_EQ(worker.wait(kReplyTimeout), c.exitStatus);
    }
}

// A mapping too short for the header it should hold: the worker must not
// read past it, answers eAllocError and serves on until told to end.
TEST_F(ParentFault, MappingShorterThanTheHeader) {
    auto area = prepare(validHeader());
    const auto mapping = m_Objects.path() / ("OvraConvMem_" + m_Uid);
    std::filesystem::resize_file(mapping, 40);
    auto worker = startWorker(platform::currentProcessId());
    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eAllocError);
    for (std::int32_t request : {eCarryOverLine, eStoreScrLine, eConvertAllPlate}) {
        EXPECT_TRUE(area->request(request, kReplyTimeout).has_value());
    }
    area->writeStatus(eEnd);
    EXPECT_EQ(worker.wait(kReplyTimeout), 0);
}
#endif

}  // namespace
}  // namespace ovra
