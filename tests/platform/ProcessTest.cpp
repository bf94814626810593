// waitForAny against real processes: a stand-in parent that is killed or ends,
// and an event that another process signals.

#include "platform/Process.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/Event.h"
#include "tests/platform/ChildProcess.h"
#include "tests/platform/ObjectDirTest.h"

namespace ovra::platform {
namespace {

using test::ChildProcess;
using test::exitedWith;

constexpr const char* kEventName = "OvraConExe_42";

// waitForAny runs in a child of its own, so that a wait that never returns
// fails the test at the limit instead of hanging it. The child ends with the
// result + 10 (9 for a failed wait).
std::optional<test::ChildEnd> waitInChild(const ProcessHandle& process, int eventFd) {
    return test::runInChild([&] { return waitForAny(process, eventFd) + 10; });
}

// A stand-in for the parent: it runs until it is killed or told to end.
class StandInParent {
public:
    StandInParent()
        : m_Child([this] {
              char code = 0;
              return m_End.receive(&code) ? code : 99;
          }) {}
    ChildProcess& process() { return m_Child; }
    void endWith(char code) { m_End.send(code); }

private:
    test::Pipe m_End;
    ChildProcess m_Child;
};

class WaitForAnyTest : public test::ObjectDirTest {
protected:
    void SetUp() override {
        auto event = NamedEvent::createOrOpen(kEventName);
        ASSERT_TRUE(event);
        m_Event = std::make_unique<NamedEvent>(std::move(*event));
    }
    std::unique_ptr<NamedEvent> m_Event;
};

struct ReadyCase {
    const char* name;
    bool parentKilled;
    bool parentEnded;
    bool eventSignalled;
    int expected;
};
void PrintTo(const ReadyCase& c, std::ostream* out) { *out << c.name; }

class WaitForAnyReadyTest : public WaitForAnyTest, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(WaitForAnyReadyTest, ReportsWhatIsReadyTheParentFirst) {
    const ReadyCase& c = GetParam();
    StandInParent parent;
    ProcessHandle handle = ProcessHandle::open(parent.process().pid());
    ASSERT_FALSE(handle.isNull());

    if (c.parentKilled) {
        ASSERT_TRUE(parent.process().killAndAwaitDeath());
    }
    if (c.parentEnded) {
        parent.endWith(0);
        ASSERT_EQ(parent.process().wait(), exitedWith(0));  // reaped: the pidfd still tells
    }
    if (c.eventSignalled) {
        ASSERT_EQ(test::runInChild([] { return NamedEvent::signalByName(kEventName) ? 0 : 1; }), exitedWith(0));
    }
    auto end = waitInChild(handle, m_Event->fd());
    EXPECT_EQ(end, exitedWith(c.expected + 10)) << test::describe(end);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitForAnyReadyTest,
                         ::testing::Values(ReadyCase{"ParentKilled", true, false, false, 0},
                                           ReadyCase{"ParentKilledAndEventSignalled", true, false, true, 0},
                                           ReadyCase{"ParentEnded", false, true, false, 0},
                                           ReadyCase{"ParentEndedAndEventSignalled", false, true, true, 0},
                                           ReadyCase{"EventSignalled", false, false, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaitForAnyTest, WakesWhenTheEventIsSignalledDuringTheWait) {
    StandInParent parent;
    ProcessHandle handle = ProcessHandle::open(parent.process().pid());
    ASSERT_FALSE(handle.isNull());

    ChildProcess waiter([&] { return waitForAny(handle, m_Event->fd()) + 10; });
    EXPECT_FALSE(waiter.wait(std::chrono::milliseconds(0))) << "the wait returned with nothing ready";
    ASSERT_EQ(test::runInChild([] { return NamedEvent::signalByName(kEventName) ? 0 : 1; }), exitedWith(0));
    auto end = waiter.wait();
    EXPECT_EQ(end, exitedWith(11)) << test::describe(end);
}

TEST_F(WaitForAnyTest, WakesWhenTheParentIsKilledDuringTheWait) {
    StandInParent parent;
    ProcessHandle handle = ProcessHandle::open(parent.process().pid());
    ASSERT_FALSE(handle.isNull());

    ChildProcess waiter([&] { return waitForAny(handle, m_Event->fd()) + 10; });
    EXPECT_FALSE(waiter.wait(std::chrono::milliseconds(0))) << "the wait returned with nothing ready";
    ASSERT_TRUE(parent.process().killAndAwaitDeath());
    auto end = waiter.wait();
    EXPECT_EQ(end, exitedWith(10)) << test::describe(end);
}

TEST_F(WaitForAnyTest, AnUnnamedEventWorksAsWell) {
    StandInParent parent;
    ProcessHandle handle = ProcessHandle::open(parent.process().pid());
    auto terminate = UnnamedEvent::create();
    ASSERT_TRUE(terminate);
    terminate->set();
    auto end = waitInChild(handle, terminate->fd());
    EXPECT_EQ(end, exitedWith(11)) << test::describe(end);
}

TEST_F(WaitForAnyTest, FailsWithoutAProcessOrAnEvent) {
    // A pid that is free again: the child is reaped before the handle is asked for.
    pid_t gone = 0;
    {
        ChildProcess child([] { return 0; });
        gone = child.pid();
        ASSERT_EQ(child.wait(), exitedWith(0));
    }
    for (std::int32_t pid : {gone, INT32_MAX, 0, -1}) {
        ProcessHandle handle = ProcessHandle::open(pid);
        EXPECT_TRUE(handle.isNull()) << "pid " << pid;
        auto end = waitInChild(handle, m_Event->fd());
        EXPECT_EQ(end, exitedWith(9)) << "pid " << pid << ": " << test::describe(end);
    }
    m_Event->set();
    EXPECT_EQ(waitInChild(ProcessHandle(), m_Event->fd()), exitedWith(9)) << "a signalled event hid the null handle";

    StandInParent parent;
    ProcessHandle alive = ProcessHandle::open(parent.process().pid());
    ASSERT_FALSE(alive.isNull());
    EXPECT_EQ(waitInChild(alive, -1), exitedWith(9)) << "a wait without an event";
}

TEST(ProcessTest, CurrentProcessIdIsThisProcess) {
    EXPECT_EQ(currentProcessId(), static_cast<std::uint32_t>(::getpid()));
    auto end = test::runInChild([] { return currentProcessId() == static_cast<std::uint32_t>(::getpid()) ? 0 : 1; });
    EXPECT_EQ(end, exitedWith(0)) << "the identifier is not cached across fork";
}

}  // namespace
}  // namespace ovra::platform
