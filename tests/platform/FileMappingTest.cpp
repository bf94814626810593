// File mappings made by the parent, opened by name and mapped whole.

#include "platform/FileMapping.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>
#include <filesystem>

#include "platform/Process.h"
#include "tests/support/ChildBody.h"
#include "tests/platform/ObjectDirTest.h"

namespace ovra::platform {
namespace {


constexpr const char* kName = "OvraConvMem_42";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Bytes that differ from offset to offset, so a view at a wrong offset shows.
[[maybe_unused]] std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    }
    return bytes;
}

class FileMappingTest : public test::ObjectDirTest {
protected:
    std::string fileBytes() const { return test::readFile(pathOf(kName)); }
    std::string viewBytes(const MappedView& view) const {
        return std::string(reinterpret_cast<const char*>(view.data()), view.size());
    }
};

#if !defined(_WIN32)
// On Linux a mapping is a file of the object directory: these tests make and
// change the files themselves.

TEST_F(FileMappingTest, NeverCreatesAMapping) {
    EXPECT_FALSE(FileMapping::open(kName));
    EXPECT_FALSE(std::filesystem::exists(pathOf(kName)));

    std::filesystem::create_directory(pathOf(kName));
    EXPECT_FALSE(FileMapping::open(kName)) << "a folder is no mapping";
}

TEST_F(FileMappingTest, AnEmptyFileCannotBeMapped) {
    test::writeFile(pathOf(kName), "");
    auto mapping = FileMapping::open(kName);
    ASSERT_TRUE(mapping);
    EXPECT_FALSE(MappedView::map(*mapping));
    EXPECT_EQ(std::filesystem::file_size(pathOf(kName)), 0u) << "mapping must not grow the file";
}

class MappedViewSizeTest : public FileMappingTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(MappedViewSizeTest, MapsTheWholeFileBothWays) {
    const std::size_t size = GetParam();
    test::writeFile(pathOf(kName), pattern(size));
    auto mapping = FileMapping::open(kName);
    ASSERT_TRUE(mapping);
    auto view = MappedView::map(*mapping);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->size(), size);
    EXPECT_EQ(viewBytes(*view), pattern(size));

    view->data()[0] = std::byte{0xAB};
    view->data()[size - 1] = std::byte{0xCD};
    std::string expected = pattern(size);
    expected[0] = '\xAB';
    expected[size - 1] = '\xCD';
    EXPECT_EQ(fileBytes(), expected) << "writes through the view reach the file";

    const int fd = ::open(pathOf(kName).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "Z", 1, static_cast<off_t>(size / 2)), 1);
    ::close(fd);
    EXPECT_EQ(view->data()[size / 2], std::byte{'Z'}) << "writes to the file show in the view";
}

INSTANTIATE_TEST_SUITE_P(Sizes, MappedViewSizeTest, ::testing::Values(1, 72, 4095, 4096, 4097, 3 * 4096 + 5));

// Maps the mapping on its own, as the parent does, and answers the byte
// that the test wrote with one of its own.
OVRA_CHILD_BODY(answerInMapping) {
    auto theirs = FileMapping::open(kName);
    if (!theirs) {
        return 1;
    }
    auto theirView = MappedView::map(*theirs);
    if (!theirView || theirView->size() != 8192 || theirView->data()[5000] != std::byte{0x11}) {
        return 2;
    }
    theirView->data()[5001] = std::byte{0x22};
    return 0;
}

TEST_F(FileMappingTest, AnotherProcessSeesTheSameBytes) {
    test::writeFile(pathOf(kName), pattern(8192));
    auto mapping = FileMapping::open(kName);
    ASSERT_TRUE(mapping);
    auto view = MappedView::map(*mapping);
    ASSERT_TRUE(view);
    view->data()[5000] = std::byte{0x11};
    EXPECT_EQ(test::runChild("answerInMapping"), 0);
    EXPECT_EQ(view->data()[5001], std::byte{0x22});
}

TEST_F(FileMappingTest, TheViewOutlivesTheMappingHandle) {
    test::writeFile(pathOf(kName), pattern(100));
    auto opened = FileMapping::open(kName);
    ASSERT_TRUE(opened);
    std::optional<FileMapping> mapping(std::move(*opened));
    auto view = MappedView::map(*mapping);
    ASSERT_TRUE(view);
    mapping.reset();
    view->data()[10] = std::byte{0x5A};
    EXPECT_EQ(fileBytes()[10], '\x5A');
}

TEST_F(FileMappingTest, ADetachedViewKeepsItsAddressesButIsCutFromTheFile) {
    const std::size_t size = 2 * 4096 + 100;
    test::writeFile(pathOf(kName), pattern(size));
    auto mapping = FileMapping::open(kName);
    ASSERT_TRUE(mapping);
    auto view = MappedView::map(*mapping);
    ASSERT_TRUE(view);
    std::byte* const data = view->data();

    view->detach();
    EXPECT_EQ(view->data(), data);
    EXPECT_EQ(view->size(), size);
    // Every page is still there, to read and to write, and holds zeros now.
    EXPECT_EQ(viewBytes(*view), std::string(size, '\0'));
    std::memset(data, 0x77, size);
    EXPECT_EQ(data[size - 1], std::byte{0x77});
    EXPECT_EQ(fileBytes(), pattern(size)) << "a write after detach reached the file";

    const int fd = ::open(pathOf(kName).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "Q", 1, 0), 1);
    ::close(fd);
    EXPECT_EQ(data[0], std::byte{0x77}) << "a write to the file reached the detached view";
}

// Guards a view, cuts its file short and writes past the new end: caught.
// Raises the signal arguments[0], then does the same to a view that is not
// guarded, which must end the process.
OVRA_CHILD_BODY(faultInsideAndOutsideTheGuard) {
    auto mapping = FileMapping::open(kName);
    auto other = FileMapping::open("OvraConvMem_other");
    if (!mapping || !other) {
        return 10;
    }
    auto view = MappedView::map(*mapping);
    auto otherView = MappedView::map(*other);
    if (!view || !otherView || !view->guardAgainstCutShort() || MappedView::guardedViewCutShort()) {
        return 11;
    }
    std::filesystem::resize_file(std::filesystem::path(::getenv("OVRACONV_OBJECT_DIR")) / kName, 4096);
    volatile std::byte* far = view->data() + 2 * 4096 + 7;
    *far = std::byte{0x42};  // past the end: caught
    if (!MappedView::guardedViewCutShort() || view->data()[2 * 4096 + 7] != std::byte{0x42} ||
        view->data()[0] != std::byte{0}) {
        return 12;  // the access must go on against private pages
    }
    test::Signal::raise(arguments.at(0));
    std::filesystem::resize_file(std::filesystem::path(::getenv("OVRACONV_OBJECT_DIR")) / "OvraConvMem_other", 4096);
    volatile std::byte* farOther = otherView->data() + 2 * 4096;
    return static_cast<int>(*farOther);  // not guarded: the fault ends the process
}

// The parent may shorten the file under the view. An access of the guarded
// view past the file's end is caught and cuts the view off; the same fault in
// any other mapping still ends the process.
TEST_F(FileMappingTest, AFaultInTheGuardedViewIsCaughtAndAnyOtherIsNot) {
    test::writeFile(pathOf(kName), pattern(3 * 4096));
    test::writeFile(pathOf("OvraConvMem_other"), pattern(3 * 4096));
    test::Signal caught;
    const auto end = test::runChild("faultInsideAndOutsideTheGuard", {caught.name()});
    EXPECT_TRUE(caught.wait(std::chrono::milliseconds(0)));
    // Under AddressSanitizer its own handler came first: it reports the
    // fault and ends the process with its exit code.
    EXPECT_EQ(end, kSanitized ? 1 : 128 + SIGBUS);
    EXPECT_EQ(fileBytes(), pattern(3 * 4096).substr(0, 4096)) << "the write past the cut reached the file";
}

// Views guarded at once (a parent's jobs on several threads) are guarded
// each on its own: a cut of one is caught and seen by that view alone, and
// the other stays shared with its mapping until its own cut.
OVRA_CHILD_BODY(twoGuardedViewsCutOneAfterTheOther) {
    const auto folder = std::filesystem::path(::getenv("OVRACONV_OBJECT_DIR"));
    auto first = FileMapping::open(kName);
    auto second = FileMapping::open("OvraConvMem_other");
    if (!first || !second) {
        return 10;
    }
    auto one = MappedView::map(*first);
    auto two = MappedView::map(*second);
    if (!one || !two || !one->guardAgainstCutShort() || !two->guardAgainstCutShort() || one->cutShort() ||
        two->cutShort()) {
        return 11;
    }
    std::filesystem::resize_file(folder / kName, 4096);
    volatile std::byte* farOne = one->data() + 2 * 4096 + 7;
    *farOne = std::byte{0x42};
    if (!one->cutShort() || two->cutShort() || one->data()[2 * 4096 + 7] != std::byte{0x42}) {
        return 12;
    }
    two->data()[5] = std::byte{0x55};  // still the file's
    if (test::readFile((folder / "OvraConvMem_other").string())[5] != 0x55) {
        return 13;
    }
    std::filesystem::resize_file(folder / "OvraConvMem_other", 0);
    volatile std::byte* nearTwo = two->data();
    if (*nearTwo != std::byte{0} || !two->cutShort()) {
        return 14;
    }
    return 0;
}

TEST_F(FileMappingTest, GuardedViewsAreGuardedEachOnItsOwn) {
    test::writeFile(pathOf(kName), pattern(3 * 4096));
    test::writeFile(pathOf("OvraConvMem_other"), pattern(3 * 4096));
    EXPECT_EQ(test::runChild("twoGuardedViewsCutOneAfterTheOther"), 0);
}

// The handler a program had for SIGBUS before the first guard: it ends the
// process with an exit status of its own.
void programsOwnBusHandler(int, siginfo_t*, void*) { ::_exit(42); }

// arguments[0]: "sent" sends the process a SIGBUS of its own whose address
// lies inside a guarded view; "destroyed" lets a guarded view go, maps
// another file, not guarded, at its old addresses and faults there.
// arguments[1]: "own handler" installs a handler of the program's before the
// first guard. Neither signal is a cut of a guarded view: it goes to that
// handler, or the default action ends the process.
OVRA_CHILD_BODY(busErrorThatIsNoCutOfAGuardedView) {
    const auto folder = std::filesystem::path(::getenv("OVRACONV_OBJECT_DIR"));
    if (arguments.at(1) == "own handler") {
        struct sigaction own {};
        own.sa_sigaction = programsOwnBusHandler;
        own.sa_flags = SA_SIGINFO;
        sigemptyset(&own.sa_mask);
        ::sigaction(SIGBUS, &own, nullptr);
    }
    auto mapping = FileMapping::open(kName);
    if (!mapping) {
        return 10;
    }
    auto mapped = MappedView::map(*mapping);
    if (!mapped) {
        return 11;
    }
    std::optional<MappedView> view;
    view.emplace(std::move(*mapped));
    if (!view->guardAgainstCutShort()) {
        return 11;
    }
    std::byte* const at = view->data();
    if (arguments.at(0) == "sent") {
        siginfo_t info{};
        info.si_signo = SIGBUS;
        info.si_code = SI_QUEUE;
        info.si_addr = at + 8;
        ::syscall(SYS_rt_sigqueueinfo, ::getpid(), SIGBUS, &info);
    } else {
        view.reset();
        const int fd = ::open((folder / "OvraConvMem_other").c_str(), O_RDWR | O_CLOEXEC);
        void* again = ::mmap(at, 3 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
        if (again != at) {
            return 12;
        }
        std::filesystem::resize_file(folder / "OvraConvMem_other", 4096);
        volatile std::byte* far = at + 2 * 4096;
        *far = std::byte{1};
    }
    // Still alive: the signal was taken for a cut of the view.
    return MappedView::guardedViewCutShort() ? 20 : 21;
}

TEST_F(FileMappingTest, ASignalSentByAProcessOrAFaultAtAViewGoneIsNoCutOfIt) {
    for (const char* kind : {"sent", "destroyed"}) {
        for (const char* handler : {"default action", "own handler"}) {
            SCOPED_TRACE(std::string(kind) + ", " + handler);
            test::writeFile(pathOf(kName), pattern(3 * 4096));
            test::writeFile(pathOf("OvraConvMem_other"), pattern(3 * 4096));
            // Under AddressSanitizer its own handler was there first and
            // ends the process with its exit code.
            const int byDefault = kSanitized ? 1 : 128 + SIGBUS;
            EXPECT_EQ(test::runChild("busErrorThatIsNoCutOfAGuardedView", {kind, handler}),
                      std::string(handler) == "own handler" ? 42 : byDefault);
        }
    }
}

TEST_F(FileMappingTest, TheParentCreatesAMappingOfItsOwnWithItsMemoryReserved) {
    const std::size_t size = 5 * 4096 + 3;
    auto mapping = FileMapping::create(kName, size);
    ASSERT_TRUE(mapping) << mapping.reason();
    struct stat st {};
    ASSERT_EQ(::lstat(pathOf(kName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), size);
    EXPECT_GE(static_cast<std::size_t>(st.st_blocks) * 512, size) << "the blocks are not reserved";
    auto view = MappedView::map(*mapping);
    ASSERT_TRUE(view);
    EXPECT_EQ(viewBytes(*view), std::string(size, '\0'));

    EXPECT_EQ(FileMapping::create(kName, size).error(), std::errc::file_exists) << "an existing mapping was reused";
    std::filesystem::create_symlink(pathOf("victim"), pathOf("OvraConvMem_link"));
    EXPECT_FALSE(FileMapping::create("OvraConvMem_link", size)) << "a mapping was made through a link";
    EXPECT_FALSE(std::filesystem::exists(pathOf("victim")));
}

// With less room than the mapping needs (here a file-size limit), creating
// it fails at once, and leaves no name behind.
OVRA_CHILD_BODY(createPastTheFileSizeLimit) {
    prepareProcess();  // a write past the limit fails instead of ending the process
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto mapping = FileMapping::create(kName, 1 << 20);
    return mapping ? 1 : 0;
}

TEST_F(FileMappingTest, AMappingThatDoesNotFitIsRefusedWhenItIsCreated) {
    EXPECT_EQ(test::runChild("createPastTheFileSizeLimit"), 0);
    EXPECT_FALSE(std::filesystem::exists(pathOf(kName)));
}

#endif  // !defined(_WIN32)

// On every system: a mapping the parent creates, shared by name.

// Opens the mapping arguments[0], checks the byte the test wrote and
// answers with one of its own.
OVRA_CHILD_BODY(answerInCreatedMapping) {
    auto mapping = FileMapping::open(arguments.at(0));
    if (!mapping) {
        return 1;
    }
    auto view = MappedView::map(*mapping);
    if (!view || view->size() < 8192 || view->data()[5000] != std::byte{0x11}) {
        return 2;
    }
    view->data()[5001] = std::byte{0x22};
    return 0;
}

TEST_F(FileMappingTest, ACreatedMappingIsSharedByNameAndCannotBeCreatedTwice) {
    const std::string name = "OvraConvMem_shared_" + std::to_string(currentProcessId());
    auto mapping = FileMapping::create(name, 8192);
    ASSERT_TRUE(mapping) << mapping.reason();
    auto view = MappedView::map(*mapping);
    ASSERT_TRUE(view);
    ASSERT_GE(view->size(), 8192u) << "a view holds the whole mapping (in whole pages on some systems)";
    EXPECT_EQ(viewBytes(*view), std::string(view->size(), '\0'));
    view->data()[5000] = std::byte{0x11};
    EXPECT_EQ(test::runChild("answerInCreatedMapping", {name}), 0);
    EXPECT_EQ(view->data()[5001], std::byte{0x22});
    EXPECT_EQ(FileMapping::create(name, 8192).error(), std::errc::file_exists);
}

TEST_F(FileMappingTest, ACutOffViewKeepsItsAddressesButNoLongerReachesTheMapping) {
    const std::string name = "OvraConvMem_cut_" + std::to_string(currentProcessId());
    auto mapping = FileMapping::create(name, 3 * 4096);
    ASSERT_TRUE(mapping) << mapping.reason();
    auto view = MappedView::map(*mapping);
    auto other = MappedView::map(*mapping);
    ASSERT_TRUE(view && other);
    std::memset(other->data(), 0x5A, other->size());
    std::byte* const data = view->data();
    view->detach();
    EXPECT_EQ(view->data(), data);
    // Every page is still there, to read and to write, and holds zeros now.
    EXPECT_EQ(viewBytes(*view), std::string(view->size(), '\0'));
    std::memset(data, 0x77, view->size());
    EXPECT_EQ(other->data()[0], std::byte{0x5A}) << "a write after the cut reached the mapping";
    other->data()[1] = std::byte{0x66};
    EXPECT_EQ(data[1], std::byte{0x77}) << "a write to the mapping reached the cut-off view";
}

// The parent goes while another thread of the worker is busy in the view:
// cutting the view off must neither crash that thread (on Windows the cut
// takes two steps, between which the view is not mapped at all) nor let one
// of its writes reach the mapping afterwards.
TEST_F(FileMappingTest, AThreadBusyInTheViewWhileItIsCutOffNeitherCrashesNorReachesTheMapping) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "OvraConvMem_busy_" + std::to_string(currentProcessId()) + "_" + std::to_string(round);
        auto mapping = FileMapping::create(name, 16 * 4096);
        ASSERT_TRUE(mapping) << mapping.reason();
        auto view = MappedView::map(*mapping);
        auto parentView = MappedView::map(*mapping);
        ASSERT_TRUE(view && parentView);
        std::atomic<bool> stop{false};
        std::atomic<long> passes{0};
        std::thread busy([&] {
            auto* bytes = reinterpret_cast<volatile std::uint8_t*>(view->data());
            const std::size_t size = view->size();
            while (!stop.load()) {
                for (std::size_t at = 0; at < size; at += 512) {
                    bytes[at] = static_cast<std::uint8_t>(bytes[at] + 1);
                }
                passes.fetch_add(1);
            }
        });
        while (passes.load() < 3) {
            std::this_thread::yield();
        }
        view->detach();
        // What the busy thread writes from now on stays in its private pages.
        std::vector<std::uint8_t> after(parentView->size());
        std::memcpy(after.data(), parentView->data(), after.size());
        const long passesAtTheCut = passes.load();
        while (passes.load() < passesAtTheCut + 3) {
            std::this_thread::yield();
        }
        stop = true;
        busy.join();
        EXPECT_EQ(std::memcmp(after.data(), parentView->data(), after.size()), 0)
            << "a write after the cut reached the mapping";
    }
}

}  // namespace
}  // namespace ovra::platform
