// waitForAny against real processes: a stand-in parent that is killed or ends,
// and an event that another process signals. And the processors this
// process may use.

#include "platform/Process.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sched.h>
#endif

#include <climits>
#include <future>
#include <memory>
#include <thread>

#include "platform/ChildProcess.h"
#include "platform/Event.h"
#include "tests/platform/ObjectDirTest.h"
#include "tests/support/ChildBody.h"

namespace ovra::platform {
namespace {

constexpr const char* kEventName = "OvraConExe_42";

// Ends with the exit code arguments[1] once the signal arguments[0] is raised.
OVRA_CHILD_BODY(endOnSignal) {
    return test::Signal::wait(arguments.at(0), std::chrono::hours(1)) ? std::stoi(arguments.at(1)) : 99;
}

OVRA_CHILD_BODY(signalEndEvent) { return NamedEvent::signalByName(kEventName) ? 0 : 1; }

OVRA_CHILD_BODY(endAtOnce) { return 0; }

// A stand-in for the parent: it runs until it is killed or told to end.
class StandInParent {
public:
    StandInParent() : m_Child(test::startChild("endOnSignal", {m_End.name(), "0"})) {}
    ChildProcess& process() { return m_Child; }
    void end() { m_End.raise(); }

private:
    test::Signal m_End;
    ChildProcess m_Child;
};

// Waits until the child has ended, without reaping it: its process
// identifier stays taken.
bool awaitDeath(ChildProcess& child) {
    const ProcessHandle handle = ProcessHandle::open(child.id());
    const auto deadline = std::chrono::steady_clock::now() + test::kWaitLimit;
    while (!handle.hasEnded()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// waitForAny on a thread of its own, so that a wait that never returns
// fails the test at the limit instead of hanging it.
class BoundedWait {
public:
    BoundedWait(const ProcessHandle& process, const NamedEvent& event) {
        auto done = std::make_shared<std::promise<WaitOutcome>>();
        m_Outcome = done->get_future();
        std::thread([&process, &event, done] { done->set_value(waitForAny(process, event)); }).detach();
    }
    // Nothing while the wait goes on after `limit`.
    std::optional<WaitOutcome> outcome(std::chrono::milliseconds limit = test::kWaitLimit) {
        if (m_Outcome.wait_for(limit) != std::future_status::ready) {
            return std::nullopt;
        }
        return m_Outcome.get();
    }

private:
    std::future<WaitOutcome> m_Outcome;
};

class WaitForAnyTest : public test::ObjectDirTest {
protected:
    void SetUp() override {
        auto event = NamedEvent::createOrOpen(kEventName);
        ASSERT_TRUE(event);
        m_Event.emplace(std::move(*event));
    }
    std::optional<NamedEvent> m_Event;
};

struct ReadyCase {
    const char* name;
    bool parentKilled;
    bool parentEnded;
    bool eventSignalled;
    WaitOutcome expected;
};
void PrintTo(const ReadyCase& c, std::ostream* out) { *out << c.name; }

class WaitForAnyReadyTest : public WaitForAnyTest, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(WaitForAnyReadyTest, ReportsWhatIsReadyTheParentFirst) {
    const ReadyCase& c = GetParam();
    StandInParent parent;
    ProcessHandle handle = ProcessHandle::open(parent.process().id());
    ASSERT_FALSE(handle.isNull());

    if (c.parentKilled) {
        parent.process().kill();
        ASSERT_TRUE(awaitDeath(parent.process()));
    }
    if (c.parentEnded) {
        parent.end();
        ASSERT_EQ(parent.process().wait(test::kWaitLimit), 0);  // reaped: the handle still tells
    }
    if (c.eventSignalled) {
        ASSERT_EQ(test::runChild("signalEndEvent"), 0);
    }
    EXPECT_EQ(BoundedWait(handle, *m_Event).outcome(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitForAnyReadyTest,
    ::testing::Values(ReadyCase{"ParentKilled", true, false, false, WaitOutcome::eProcessEnded},
                      ReadyCase{"ParentKilledAndEventSignalled", true, false, true, WaitOutcome::eProcessEnded},
                      ReadyCase{"ParentEnded", false, true, false, WaitOutcome::eProcessEnded},
                      ReadyCase{"ParentEndedAndEventSignalled", false, true, true, WaitOutcome::eProcessEnded},
                      ReadyCase{"EventSignalled", false, false, true, WaitOutcome::eEventSignalled}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaitForAnyTest, WakesWhenTheEventIsSignalledDuringTheWait) {
    StandInParent parent;
    ProcessHandle handle = ProcessHandle::open(parent.process().id());
    ASSERT_FALSE(handle.isNull());

    BoundedWait wait(handle, *m_Event);
    EXPECT_FALSE(wait.outcome(std::chrono::milliseconds(0))) << "the wait returned with nothing ready";
    ASSERT_EQ(test::runChild("signalEndEvent"), 0);
    EXPECT_EQ(wait.outcome(), WaitOutcome::eEventSignalled);
}

TEST_F(WaitForAnyTest, WakesWhenTheParentIsKilledDuringTheWait) {
    StandInParent parent;
    ProcessHandle handle = ProcessHandle::open(parent.process().id());
    ASSERT_FALSE(handle.isNull());

    BoundedWait wait(handle, *m_Event);
    EXPECT_FALSE(wait.outcome(std::chrono::milliseconds(0))) << "the wait returned with nothing ready";
    parent.process().kill();
    EXPECT_EQ(wait.outcome(), WaitOutcome::eProcessEnded);
}

TEST_F(WaitForAnyTest, FailsWithoutAProcess) {
    // A process identifier that is free again: the child is reaped before
    // the handle is asked for.
    std::int32_t gone = 0;
    {
        ChildProcess child = test::startChild("endAtOnce");
        gone = child.id();
        ASSERT_EQ(child.wait(test::kWaitLimit), 0);
    }
    // Windows may still hand out the process that has just ended; waiting
    // on it then finds it ended, which ends a worker the same way.
    {
        ProcessHandle handle = ProcessHandle::open(gone);
        const auto outcome = BoundedWait(handle, *m_Event).outcome();
        EXPECT_TRUE(handle.isNull() ? outcome == WaitOutcome::eFailed : outcome == WaitOutcome::eProcessEnded);
    }
    // A null handle fails at once, without a wait (a test that hangs here
    // ends at the test's time limit).
    for (std::int32_t pid : {INT32_MAX, 0, -1}) {
        ProcessHandle handle = ProcessHandle::open(pid);
        EXPECT_TRUE(handle.isNull()) << "pid " << pid;
        EXPECT_EQ(waitForAny(handle, *m_Event), WaitOutcome::eFailed) << "pid " << pid;
    }
    m_Event->set();
    const ProcessHandle none;
    EXPECT_EQ(waitForAny(none, *m_Event), WaitOutcome::eFailed) << "a signalled event hid the null handle";
}

// Writes the child's own process identifier into the file arguments[0].
OVRA_CHILD_BODY(reportProcessId) {
    test::writeFile(arguments.at(0), std::to_string(currentProcessId()));
    return 0;
}

TEST(ProcessTest, CurrentProcessIdIsWhatTheParentKnowsTheProcessBy) {
    test::TempDir dir;
    const std::string file = (dir.path() / "id").string();
    ChildProcess child = test::startChild("reportProcessId", {file});
    ASSERT_EQ(child.wait(test::kWaitLimit), 0);
    EXPECT_EQ(test::readFile(file), std::to_string(child.id()));
    EXPECT_NE(static_cast<std::uint32_t>(child.id()), currentProcessId());
}

#if !defined(_WIN32)
// The count follows the affinity, not the processors the machine has:
// narrowed to one processor (the calling thread's affinity is the one
// asked), it is 1; given back, it is the count it was.
TEST(UsableProcessorCount, FollowsTheAffinity) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    const unsigned before = usableProcessorCount();
    EXPECT_EQ(before, static_cast<unsigned>(CPU_COUNT(&all)));

    int first = 0;
    while (!CPU_ISSET(first, &all)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usableProcessorCount(), 1u);
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usableProcessorCount(), before);
}
#endif

}  // namespace
}  // namespace ovra::platform
