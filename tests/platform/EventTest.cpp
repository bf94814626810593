// Named events as FIFOs in the object directory, and the unnamed event.

#include "platform/Event.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Thread.h"
#include "tests/platform/ObjectDirTest.h"
#include "tests/support/ChildBody.h"

namespace ovra::platform {
namespace {

// The test process and the holdEvent child both use this name, so they meet at the same event.
constexpr const char* kName = "OvraConExe_42";

class NamedEventTest : public test::ObjectDirTest {};

// The exit code tells the result: the tests below expect 0 for a signal that was delivered and 1
// for one that was refused.
OVRA_CHILD_BODY(signalEvent) { return NamedEvent::signalByName(arguments.at(0)) ? 0 : 1; }

// Signals the event from a process of its own, as the parent does.
std::optional<int> signalFromAnotherProcess(const char* name) { return test::runChild("signalEvent", {name}); }

// Holds the event, raises the signal arguments[0] and lives until killed.
OVRA_CHILD_BODY(holdEvent) {
    auto event = NamedEvent::createOrOpen(kName);
    if (!event || !event->holdExclusively()) {
        return 1;
    }
    // Raised only once the hold is taken, so a test that has seen this signal knows that its own
    // attempt comes second.
    test::Signal::raise(arguments.at(0));
    // Never returning keeps event in scope, so the hold can end only with the process and not
    // through a destructor.
    for (;;) {
        sleepMilliseconds(1000);
    }
}

#if !defined(_WIN32)
TEST_F(NamedEventTest, StartsNotSignalledAsAFifoPrivateToTheUser) {
    auto event = NamedEvent::createOrOpen(kName);
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->isSignalled());
    struct stat st {};
    ASSERT_EQ(::stat(pathOf(kName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The mask leaves the permission bits, which must be exactly read and write for the owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

TEST_F(NamedEventTest, SignalledByNameFromAnotherProcessItStaysSignalledUntilReset) {
    auto event = NamedEvent::createOrOpen(kName);
    ASSERT_TRUE(event);

    EXPECT_EQ(signalFromAnotherProcess(kName), 0);
    EXPECT_TRUE(event->isSignalled());
    // Asking twice catches a query that consumes the signal, as reading a byte out of the FIFO
    // would.
    EXPECT_TRUE(event->isSignalled()) << "looking at the event must not reset it";
    EXPECT_EQ(signalFromAnotherProcess(kName), 0);
    EXPECT_TRUE(event->isSignalled());

    event->reset();  // one reset clears every signal so far
    EXPECT_FALSE(event->isSignalled());
    event->reset();
    EXPECT_FALSE(event->isSignalled());

    // Two sets in a row followed by one reset: signals do not add up, so nothing may be left for a
    // second reset to clear.
    event->set();
    event->set();
    EXPECT_TRUE(event->isSignalled());
    event->reset();
    EXPECT_FALSE(event->isSignalled());
}

#if !defined(_WIN32)
TEST_F(NamedEventTest, AFullFifoCountsAsSignalled) {
    auto event = NamedEvent::createOrOpen(kName);
    ASSERT_TRUE(event);
    // Fill the FIFO to the last byte; a small capacity keeps this quick.
    ::fcntl(event->nativeHandle(), F_SETPIPE_SZ, 4096);
    // The capacity is read back instead of assumed, since the kernel may round the requested 4096
    // up, for instance to a larger page.
    const int capacity = ::fcntl(event->nativeHandle(), F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    std::vector<char> bytes(static_cast<std::size_t>(capacity), 1);
    long total = 0;
    // The loop ends when a write fails, which relies on the handle being non-blocking; a blocking
    // one would hang here on the full FIFO.
    for (ssize_t n; (n = ::write(event->nativeHandle(), bytes.data(), bytes.size())) > 0;) {
        total += n;
    }
    ASSERT_EQ(errno, EAGAIN);
    // Bytes written equal to the capacity show that the FIFO started empty and has no room left
    // for the byte of another signal.
    ASSERT_EQ(total, capacity);

    event->set();  // neither blocks nor fails on a full FIFO
    EXPECT_EQ(signalFromAnotherProcess(kName), 0) << "signalling a full event is no failure";
    EXPECT_TRUE(event->isSignalled());

    // A single reset has to drain the whole capacity, at least 4096 bytes here, and not just one
    // byte or one small buffer.
    event->reset();
    EXPECT_FALSE(event->isSignalled()) << "reset left bytes in the FIFO";
}
#endif

#if !defined(_WIN32)
TEST_F(NamedEventTest, ASecondOpenSharesTheEventAndOnlyTheCreatorRemovesTheFifo) {
    auto created = NamedEvent::createOrOpen(kName);
    ASSERT_TRUE(created);
    auto opened = NamedEvent::createOrOpen(kName);
    ASSERT_TRUE(opened);
    // Each event moves into a pointer of its own so that the test can choose which one is
    // destroyed first.
    auto creator = std::make_unique<NamedEvent>(std::move(*created));
    auto opener = std::make_unique<NamedEvent>(std::move(*opened));

    opener->set();
    EXPECT_TRUE(creator->isSignalled());
    creator->reset();
    EXPECT_FALSE(opener->isSignalled());

    // The opener goes first: were the creator gone already, the missing file would not show which
    // of the two had removed it.
    opener.reset();
    EXPECT_TRUE(std::filesystem::exists(pathOf(kName))) << "an event that was only opened removed the FIFO";
    creator.reset();
    EXPECT_FALSE(std::filesystem::exists(pathOf(kName)));
}
#endif

#if !defined(_WIN32)
TEST_F(NamedEventTest, RemovingTheNameKeepsTheEventButNoOneCanSignalItByName) {
    auto event = NamedEvent::createOrOpen(kName);
    ASSERT_TRUE(event);
    event->removeName();
    EXPECT_FALSE(std::filesystem::exists(pathOf(kName)));
    // The FIFO is still open in this process, but the other process has only the name to go by and
    // fails.
    EXPECT_EQ(signalFromAnotherProcess(kName), 1);

    // Setting and querying go through the open handle, so they work without the name.
    event->set();
    EXPECT_TRUE(event->isSignalled());
    event->removeName();  // a second time is harmless
}
#endif

#if !defined(_WIN32)
TEST_F(NamedEventTest, OnlyAnExistingFifoWithAHolderCanBeSignalled) {
    test::writeFile(pathOf("OvraConExe_file"), "x");
    // A FIFO that no process has open: its type is right, but nobody is there to receive the
    // signal.
    ASSERT_EQ(::mkfifo(pathOf("OvraConExe_unheld").c_str(), 0600), 0);

    for (const char* name : {"OvraConExe_missing", "OvraConExe_file", "OvraConExe_unheld"}) {
        EXPECT_EQ(signalFromAnotherProcess(name), 1) << name;
    }
    // A refused signal must leave no trace: no byte added to the regular file, and no file created
    // under the missing name.
    EXPECT_EQ(test::readFile(pathOf("OvraConExe_file")), "x");
    EXPECT_FALSE(std::filesystem::exists(pathOf("OvraConExe_missing")));
}
#endif

#if !defined(_WIN32)
TEST_F(NamedEventTest, AFileOfTheNameThatIsNoFifoIsNoEvent) {
    test::writeFile(pathOf(kName), "data");
    EXPECT_FALSE(NamedEvent::createOrOpen(kName));
    EXPECT_EQ(test::readFile(pathOf(kName)), "data") << "the file was changed or removed";
}
#endif

// One process at a time holds an event; the hold ends with the holder.
TEST_F(NamedEventTest, OnlyOneLivingProcessHoldsTheEvent) {
    test::Signal held;
    ChildProcess holder = test::startChild("holdEvent", {held.name()});
    // Without this wait the test could take the hold before the child does, and the check below
    // would fail by chance.
    ASSERT_TRUE(held.wait());
    {
        // The block closes this handle before the holder dies, so the later attempt starts from a
        // newly opened event.
        auto event = NamedEvent::createOrOpen(kName);
        ASSERT_TRUE(event);
        EXPECT_FALSE(event->holdExclusively()) << "a second process holds the event too";
    }
    holder.kill();
    // kill() alone does not show that the process is gone, and the hold lasts until it is, so the
    // end is awaited before the next attempt.
    ASSERT_TRUE(holder.wait(test::kWaitLimit));
    auto event = NamedEvent::createOrOpen(kName);
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->holdExclusively()) << "the hold outlived its holder";
    EXPECT_TRUE(event->holdExclusively()) << "holding again is harmless";
}

// The same contract as for the named event, within one process and without a name: queries leave
// the state alone, and one reset undoes the two sets before it.
TEST(UnnamedEventTest, IsAManualResetEvent) {
    auto event = UnnamedEvent::create();
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->isSignalled());

    event->set();
    EXPECT_TRUE(event->isSignalled());
    EXPECT_TRUE(event->isSignalled());
    event->set();
    event->reset();  // clears every set, not just one
    EXPECT_FALSE(event->isSignalled());
    event->reset();
    EXPECT_FALSE(event->isSignalled());
}

}  // namespace
}  // namespace ovra::platform
