// Attachment to a real mapping file made as the parent makes it, the status
// writes and the lock that orders them against another process.

#include "sharedarea/SharedArea.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "platform/FileMapping.h"
#include "platform/Process.h"
#include "tests/platform/LockProbe.h"
#include "tests/platform/ObjectDirTest.h"
#include "tests/support/ChildBody.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

// Bytes that differ from offset to offset, so that any stray write shows.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 13 + 5) & 0xFF);
    }
    return bytes;
}

// The status code an attachment raised, or nothing when it returned.
std::optional<ESharedMemoryStatus> attachFails(const std::string& uid) {
    try {
        attachJobArea(uid);
    } catch (ESharedMemoryStatus status) {
        return status;
    }
    return std::nullopt;
}

// The mappings are made as a parent makes them, and the test keeps a view
// of each, as the parent does: that view shows what the worker wrote. Job
// identifiers are this process's own, since on Windows every process of the
// session shares one namespace of objects.
class SharedAreaTest : public test::ObjectDirTest {
protected:
    void TearDown() override {
        setReplyGate(nullptr);
        releaseJobArea();
    }

    std::string uid(const std::string& name = "42") const {
        return name + "_" + std::to_string(platform::currentProcessId());
    }
    std::string lockName(const std::string& name = "42") const { return "OvraConv_" + uid(name); }
    void makeMapping(const std::string& content, const std::string& name = "42") {
        auto mapping = platform::FileMapping::create("OvraConvMem_" + uid(name), content.size());
        ASSERT_TRUE(mapping) << mapping.reason();
        auto view = platform::MappedView::map(*mapping);
        ASSERT_TRUE(view);
        std::memcpy(view->data(), content.data(), content.size());
        m_Sizes[name] = content.size();
        m_Mappings.emplace(name, std::move(*mapping));
        m_Views.emplace(name, std::move(*view));
    }
    // The mapping's bytes as the parent's view shows them.
    std::string mappingBytes(const std::string& name = "42") const {
        return std::string(reinterpret_cast<const char*>(m_Views.at(name).data()), m_Sizes.at(name));
    }
    std::string mapped() const {
        return std::string(reinterpret_cast<const char*>(g_SharedArea.m_Base), g_SharedArea.m_BaseSize);
    }
    // What the attachment maps of a mapping of `size` bytes: all of it, and
    // on Windows up to the end of its last page.
    static std::size_t mappedSize(std::size_t size) {
#if defined(_WIN32)
        return (size + 4095) / 4096 * 4096;
#else
        return size;
#endif
    }

    std::map<std::string, platform::FileMapping> m_Mappings;
    std::map<std::string, platform::MappedView> m_Views;
    std::map<std::string, std::size_t> m_Sizes;
};

class AttachSizeTest : public SharedAreaTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AttachSizeTest, MapsTheWholeMappingOfTheJobAndOpensItsLock) {
    const std::size_t size = GetParam();
    makeMapping(pattern(size));
    ASSERT_EQ(attachFails(uid()), std::nullopt);

    EXPECT_STREQ(g_SharedArea.m_Block->m_Name, ("OvraConvMem_" + uid()).c_str());
    ASSERT_NE(g_SharedArea.m_Base, nullptr);
    EXPECT_EQ(g_SharedArea.m_BaseSize, mappedSize(size));
    EXPECT_EQ(mapped(), pattern(size) + std::string(mappedSize(size) - size, '\0'));
    EXPECT_EQ(test::lockIsFree(lockName()), true) << "attachment kept the lock";
#if !defined(_WIN32)
    EXPECT_TRUE(fs::is_regular_file(pathOf(lockName())));
#endif
}

INSTANTIATE_TEST_SUITE_P(Sizes, AttachSizeTest, ::testing::Values(72, 4096, 4097, (1u << 20) + 3));

TEST_F(SharedAreaTest, WithoutAMappingItRaisesOpenErrorAndWritesNothing) {
    EXPECT_EQ(attachFails(uid()), eOpenError);
    EXPECT_EQ(g_SharedArea.m_Base, nullptr);
    EXPECT_FALSE(platform::FileMapping::open("OvraConvMem_" + uid())) << "the worker never creates the mapping";
#if !defined(_WIN32)
    EXPECT_TRUE(fs::exists(pathOf(lockName()))) << "the lock comes before the mapping";
#endif
}

#if !defined(_WIN32)
// Only a mapping file can be empty.
TEST_F(SharedAreaTest, AnEmptyMappingRaisesOpenError) {
    test::writeFile(pathOf("OvraConvMem_" + uid()), "");
    EXPECT_EQ(attachFails(uid()), eOpenError);
    EXPECT_EQ(g_SharedArea.m_Base, nullptr);
    EXPECT_EQ(fs::file_size(pathOf("OvraConvMem_" + uid())), 0u);
}
#endif

TEST_F(SharedAreaTest, AJobIdThatCannotNameTheLockRaisesCreateError) {
    // The lock's name holds the system's separator, or is 256 bytes long.
#if defined(_WIN32)
    const std::string separated[] = {"a\\b", "..\\42"};
#else
    const std::string separated[] = {"a/b", "../42"};
#endif
    const std::string longUid(247, '7');
    for (const std::string& id : {separated[0], separated[1], longUid}) {
        EXPECT_EQ(attachFails(id), eCreateError) << id;
        EXPECT_EQ(g_SharedArea.m_Base, nullptr) << id;
        ASSERT_TRUE(g_SharedArea.m_Block) << id;
        EXPECT_FALSE(g_SharedArea.m_Block->m_Mapping) << id << ": the mapping was opened without a lock";
    }
}

TEST(SharedMemoryBlockTest, KeepsAtMost255CharactersOfTheName) {
    for (std::size_t length : {0u, 1u, 254u, 255u, 256u, 1000u}) {
        std::string name(length, 'm');
        if (length > 0) {
            name.back() = 'z';  // only a name that fits keeps its last character
        }
        const SharedMemoryBlock block(name);
        EXPECT_EQ(std::string(block.m_Name), name.substr(0, 255)) << "length " << length;
        EXPECT_FALSE(block.m_Mapping);
        EXPECT_FALSE(block.m_View);
    }
}

TEST_F(SharedAreaTest, AMappingNameOfMoreThan255CharactersIsCutBeforeItIsOpened) {
    // "OvraConv_" + long is 255 bytes, a valid lock; "OvraConvMem_" + long is 258.
    const std::string tail = "_" + std::to_string(platform::currentProcessId());
    const std::string longUid = std::string(246 - tail.size(), '4') + tail;
    auto mapping = platform::FileMapping::create(("OvraConvMem_" + longUid).substr(0, 255), 4096);
    ASSERT_TRUE(mapping) << mapping.reason();
    auto view = platform::MappedView::map(*mapping);
    ASSERT_TRUE(view);
    std::memcpy(view->data(), pattern(4096).data(), 4096);
    ASSERT_EQ(attachFails(longUid), std::nullopt);
    EXPECT_EQ(std::strlen(g_SharedArea.m_Block->m_Name), 255u);
    EXPECT_EQ(mapped(), pattern(4096));
}

struct StatusCase {
    std::int32_t value;
    std::string bytes;  // what the status word holds afterwards, little-endian
};

TEST_F(SharedAreaTest, SetStatusWritesTheFourBytesOfTheStatusWordAndNothingElse) {
    const std::size_t size = 4096;
    makeMapping(pattern(size));
    ASSERT_EQ(attachFails(uid()), std::nullopt);
    const StatusCase cases[] = {
        {eReady, std::string("\x01\x00\x00\x00", 4)},
        {eConvertAllPlateDone, std::string("\x0A\x00\x00\x00", 4)},
        {-1, "\xFF\xFF\xFF\xFF"},
        {0x12345678, "\x78\x56\x34\x12"},
        {static_cast<std::int32_t>(0x80000000u), std::string("\x00\x00\x00\x80", 4)},
    };
    for (const StatusCase& c : cases) {
        attachedJobArea().setStatus(c.value);
        const std::string expected = c.bytes + pattern(size).substr(4);
        EXPECT_EQ(mappingBytes(), expected) << "status " << c.value;
        EXPECT_EQ(attachedJobArea().header().m_Status, c.value);
    }
    EXPECT_EQ(test::lockIsFree(lockName()), true) << "setStatus kept the lock";
}

// Takes the lock arguments[0], raises the signal arguments[1], and gives the
// lock back once the signal arguments[2] is raised.
OVRA_CHILD_BODY(holdLockUntil) {
    auto lock = platform::NamedLock::createOrOpen(arguments.at(0));
    if (!lock) {
        return 1;
    }
    lock->take();
    test::Signal::raise(arguments.at(1));
    if (!test::Signal::wait(arguments.at(2))) {
        return 2;
    }
    lock->giveBack();
    return 0;
}

// Attaches to job arguments[0] as the worker does and writes the status
// arguments[1] through the attachment.
OVRA_CHILD_BODY(attachAndSetStatus) {
    if (attachFails(arguments.at(0))) {
        return 1;
    }
    attachedJobArea().setStatus(std::stoi(arguments.at(1)));
    return 0;
}

TEST_F(SharedAreaTest, SetStatusWaitsWhileAnotherProcessHoldsTheLock) {
    makeMapping(pattern(4096));
    ASSERT_EQ(attachFails(uid()), std::nullopt);
    attachedJobArea().setStatus(eStoreScrLine);

    test::Signal held;
    test::Signal letGo;
    platform::ChildProcess otherSide = test::startChild("holdLockUntil", {lockName(), held.name(), letGo.name()});
    ASSERT_TRUE(held.wait());

    // The writer is a process of its own: the system shows which process
    // waits for a lock, and on Windows only for another one than the asker.
    platform::ChildProcess writer = test::startChild("attachAndSetStatus", {uid(), std::to_string(eFullSetScrLine)});
    const bool waiting = test::awaitLockWaiter(lockName(), writer.id());
    const std::string whileHeld = mappingBytes().substr(0, 4);
    letGo.raise();
    EXPECT_EQ(writer.wait(test::kWaitLimit), 0) << "setStatus never got the lock";

    EXPECT_TRUE(waiting) << "setStatus did not ask for the lock";
    EXPECT_EQ(whileHeld, std::string("\x05\x00\x00\x00", 4)) << "setStatus wrote while the other process held the lock";
    EXPECT_EQ(mappingBytes().substr(0, 4), std::string("\x07\x00\x00\x00", 4));
    EXPECT_EQ(otherSide.wait(test::kWaitLimit), 0);
}

// Takes the lock of job arguments[3], writes the status word arguments[0]
// through a view of its own, raises the signal arguments[1], and gives the
// lock back once the signal arguments[2] is raised.
OVRA_CHILD_BODY(writeStatusWhileHolding) {
    auto lock = platform::NamedLock::createOrOpen("OvraConv_" + arguments.at(3));
    auto mapping = platform::FileMapping::open("OvraConvMem_" + arguments.at(3));
    if (!lock || !mapping) {
        return 1;
    }
    auto view = platform::MappedView::map(*mapping);
    if (!view) {
        return 1;
    }
    lock->take();
    const std::int32_t value = std::stoi(arguments.at(0));
    std::memcpy(view->data(), &value, sizeof value);
    test::Signal::raise(arguments.at(1));
    if (!test::Signal::wait(arguments.at(2))) {
        return 2;
    }
    lock->giveBack();
    return 0;
}

// A peek sees what the other side wrote while that side still holds the
// lock, and takes no lock itself; a read under the lock waits for it.
TEST_F(SharedAreaTest, APeekSeesTheStatusWordWithoutTheLock) {
    makeMapping(pattern(4096));
    ASSERT_EQ(attachFails(uid()), std::nullopt);
    attachedJobArea().setStatus(eWaitScrLine);
    EXPECT_EQ(attachedJobArea().peekStatus(), eWaitScrLine);

    test::Signal written;
    test::Signal letGo;
    platform::ChildProcess otherSide =
        test::startChild("writeStatusWhileHolding", {std::to_string(eStoreScrLine), written.name(), letGo.name(), uid()});
    ASSERT_TRUE(written.wait());
    EXPECT_EQ(attachedJobArea().peekStatus(), eStoreScrLine);
    EXPECT_EQ(g_SharedArea.m_Mutex->m_Handle->depth(), 0) << "the peek took the lock";
    EXPECT_EQ(test::lockIsFree(lockName()), false);
    letGo.raise();
    EXPECT_EQ(attachedJobArea().readStatus(), eStoreScrLine);
    EXPECT_EQ(otherSide.wait(test::kWaitLimit), 0);

    // A view too short for a status word has none to peek at.
    std::int32_t word = eReady;
    EXPECT_EQ(JobAreaView(reinterpret_cast<std::byte*>(&word), 3, *g_SharedArea.m_Mutex->m_Handle).peekStatus(), 0);
}

TEST_F(SharedAreaTest, SetStatusInsideATakenLockKeepsItTaken) {
    makeMapping(pattern(4096));
    ASSERT_EQ(attachFails(uid()), std::nullopt);

    {
        platform::ScopedLock hold(attachedJobArea().lock());
        attachedJobArea().setStatus(eReady);  // as converter set-up does while it holds the lock
        EXPECT_EQ(attachedJobArea().header().m_Status, eReady);
        EXPECT_EQ(g_SharedArea.m_Mutex->m_Handle->depth(), 1);
        EXPECT_EQ(test::lockIsFree(lockName()), false) << "the inner give-back let the lock go";
    }
    EXPECT_EQ(test::lockIsFree(lockName()), true);
}

// The reply gate of the test below: it answers as told and notes whether it
// was asked while the lock was held.
bool g_GateAnswer = true;
int g_GateCalls = 0;
bool g_GateSawTheLock = true;

bool testGate() {
    ++g_GateCalls;
    g_GateSawTheLock = g_GateSawTheLock && g_SharedArea.m_Mutex->m_Handle->depth() > 0;
    return g_GateAnswer;
}

TEST_F(SharedAreaTest, TheReplyGateDecidesUnderTheLockWhetherAStatusIsWritten) {
    makeMapping(pattern(4096));
    ASSERT_EQ(attachFails(uid()), std::nullopt);
    attachedJobArea().setStatus(eStoreScrLine);
    g_GateCalls = 0;
    g_GateSawTheLock = true;
    setReplyGate(testGate);

    g_GateAnswer = false;
    EXPECT_FALSE(attachedJobArea().setStatus(eWaitScrLine));
    EXPECT_EQ(attachedJobArea().header().m_Status, eStoreScrLine) << "a reply that the gate refused was written";
    g_GateAnswer = true;
    EXPECT_TRUE(attachedJobArea().setStatus(eFullSetScrLine));
    EXPECT_EQ(attachedJobArea().header().m_Status, eFullSetScrLine);
    EXPECT_EQ(g_GateCalls, 2);
    EXPECT_TRUE(g_GateSawTheLock);
    EXPECT_EQ(test::lockIsFree(lockName()), true);

    setReplyGate(nullptr);
    attachedJobArea().setStatus(eEnd);
    EXPECT_EQ(attachedJobArea().header().m_Status, eEnd);
    EXPECT_EQ(g_GateCalls, 2);
}

TEST_F(SharedAreaTest, AReleasedAreaCanBeAttachedAgain) {
    makeMapping(pattern(4096), "42");
    makeMapping(pattern(8192), "43");
    ASSERT_EQ(attachFails(uid()), std::nullopt);
    attachedJobArea().setStatus(eReady);

    releaseJobArea();
    EXPECT_EQ(g_SharedArea.m_Base, nullptr);
    EXPECT_EQ(test::lockIsFree(lockName()), true);
    releaseJobArea();  // a second release finds nothing to do

    ASSERT_EQ(attachFails(uid("43")), std::nullopt);
    EXPECT_EQ(g_SharedArea.m_BaseSize, 8192u);
    attachedJobArea().setStatus(eCarryOverLineDone);
    EXPECT_EQ(mappingBytes("43").substr(0, 4), std::string("\x04\x00\x00\x00", 4));
    EXPECT_EQ(mappingBytes("42").substr(0, 4), std::string("\x01\x00\x00\x00", 4));

    releaseJobArea();
    ASSERT_EQ(attachFails(uid()), std::nullopt);
    EXPECT_EQ(attachedJobArea().header().m_Status, eReady);
}

#if !defined(_WIN32)
// How often the process has `path` open, and how often mapped.
struct Holds {
    int open = 0;
    int mapped = 0;
    friend bool operator==(const Holds&, const Holds&) = default;
};
Holds processHolds(const std::string& path) {
    Holds holds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        holds.open += fs::read_symlink(entry.path(), ec) == fs::path(path) ? 1 : 0;
    }
    std::istringstream maps(test::readFile("/proc/self/maps"));
    for (std::string line; std::getline(maps, line);) {
        holds.mapped += line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
    }
    return holds;
}

TEST_F(SharedAreaTest, ReleaseClosesTheLockAndTheMappingAndUnmapsTheView) {
    makeMapping(pattern(4096));
    const std::string mappingFile = pathOf("OvraConvMem_" + uid());
    const Holds parentOnly = processHolds(mappingFile);  // the test's own, as the parent's
    ASSERT_EQ(attachFails(uid()), std::nullopt);
    EXPECT_EQ(processHolds(mappingFile), (Holds{parentOnly.open + 1, parentOnly.mapped + 1}));
    ASSERT_EQ(processHolds(pathOf(lockName())).open, 1);

    releaseJobArea();
    EXPECT_EQ(processHolds(pathOf(lockName())).open, 0);
    EXPECT_EQ(processHolds(mappingFile), parentOnly);
    EXPECT_EQ(g_SharedArea.m_Base, nullptr);
    EXPECT_EQ(g_SharedArea.m_BaseSize, 0u);
    EXPECT_EQ(mappingBytes(), pattern(4096));
}
#endif

TEST_F(SharedAreaTest, AFailedAttachmentLeavesNoAddressOfTheEarlierOne) {
    makeMapping(pattern(4096));
    ASSERT_EQ(attachFails(uid()), std::nullopt);
    ASSERT_EQ(attachFails(uid("99")), eOpenError);
    ASSERT_EQ(g_SharedArea.m_Base, nullptr) << "m_Base still points at the view that attachment closed";
    EXPECT_EQ(g_SharedArea.m_BaseSize, 0u);
    attachedJobArea().setStatus(eReady);
    EXPECT_EQ(mappingBytes(), pattern(4096));
}

// Attaches to job arguments[0], writes eReady, abandons the area as the
// watch does and checks what is left; ends with the number of the first
// check that failed.
OVRA_CHILD_BODY(abandonArea) {
    const std::string job = arguments.at(0);
    const std::size_t size = std::stoul(arguments.at(1));
    if (attachFails(job)) {
        return 1;
    }
    attachedJobArea().setStatus(eReady);
    std::byte* const base = g_SharedArea.m_Base;
    abandonJobArea(g_SharedArea);
    if (g_SharedArea.m_Base != base) {
        return 2;
    }
    if (g_SharedArea.m_Block->m_Mapping) {
        return 3;
    }
    if (!g_SharedArea.m_Mutex || !g_SharedArea.m_Mutex->m_Handle) {
        return 4;
    }
    std::memset(base, 0x6B, size);
    if (base[0] != std::byte{0x6B} || base[size - 1] != std::byte{0x6B}) {
        return 5;
    }
    attachedJobArea().setStatus(eWaitScrLine);
    return attachedJobArea().header().m_Status == eWaitScrLine ? 0 : 6;
}

TEST_F(SharedAreaTest, AnAbandonedAreaStaysAddressableButNoLongerReachesTheMapping) {
    // The worker abandons the area on its way out, and the addresses stay
    // mapped until the process has gone: so this runs in a process of its
    // own.
    const char* const checks[] = {
        "",
        "attachment failed",
        "m_Base moved",
        "the mapping is still open",
        "the lock was closed",
        "a page of the area cannot be written and read",
        "setStatus no longer writes the area",
    };
    const std::size_t size = 3 * 4096 + 10;
    makeMapping(pattern(size));
    const auto end = test::runChild("abandonArea", {uid(), std::to_string(size)});
    ASSERT_TRUE(end);
    ASSERT_GE(*end, 0);
    ASSERT_LT(*end, static_cast<int>(std::size(checks)));
    EXPECT_EQ(*end, 0) << checks[*end];
    EXPECT_EQ(mappingBytes(), std::string("\x01\x00\x00\x00", 4) + pattern(size).substr(4))
        << "a write after abandonment reached the mapping";
}

}  // namespace
}  // namespace ovra
