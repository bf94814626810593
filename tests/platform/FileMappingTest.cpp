// File mappings made by the parent, opened by name and mapped whole.

#include "platform/FileMapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "tests/platform/ChildProcess.h"
#include "tests/platform/ObjectDirTest.h"

namespace ovra::platform {
namespace {

using test::exitedWith;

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
std::string pattern(std::size_t size) {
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

TEST_F(FileMappingTest, AnotherProcessSeesTheSameBytes) {
    test::writeFile(pathOf(kName), pattern(8192));
    auto mapping = FileMapping::open(kName);
    ASSERT_TRUE(mapping);
    auto view = MappedView::map(*mapping);
    ASSERT_TRUE(view);

    // The child maps the mapping on its own, as the parent does, and answers
    // the byte that this process wrote with one of its own.
    view->data()[5000] = std::byte{0x11};
    auto end = test::runInChild([] {
        auto theirs = FileMapping::open(kName);
        auto theirView = theirs ? MappedView::map(*theirs) : nullptr;
        if (!theirView || theirView->size() != 8192 || theirView->data()[5000] != std::byte{0x11}) {
            return 1;
        }
        theirView->data()[5001] = std::byte{0x22};
        return 0;
    });
    ASSERT_EQ(end, exitedWith(0)) << test::describe(end);
    EXPECT_EQ(view->data()[5001], std::byte{0x22});
}

TEST_F(FileMappingTest, TheViewOutlivesTheMappingHandle) {
    test::writeFile(pathOf(kName), pattern(100));
    auto mapping = FileMapping::open(kName);
    ASSERT_TRUE(mapping);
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

// The parent may shorten the file under the view. An access of the guarded
// view past the file's end is caught and cuts the view off; the same fault in
// any other mapping still ends the process.
TEST_F(FileMappingTest, AFaultInTheGuardedViewIsCaughtAndAnyOtherIsNot) {
    test::writeFile(pathOf(kName), pattern(3 * 4096));
    test::writeFile(pathOf("OvraConvMem_other"), pattern(3 * 4096));
    test::Pipe caught;
    auto end = test::runInChild([&] {
        auto mapping = FileMapping::open(kName);
        auto view = mapping ? MappedView::map(*mapping) : nullptr;
        auto other = FileMapping::open("OvraConvMem_other");
        auto otherView = other ? MappedView::map(*other) : nullptr;
        if (!view || !otherView || !view->guardAgainstCutShort() || MappedView::guardedViewCutShort()) {
            return 10;
        }
        ::truncate(pathOf(kName).c_str(), 4096);
        volatile std::byte* far = view->data() + 2 * 4096 + 7;
        *far = std::byte{0x42};  // past the end: caught
        if (!MappedView::guardedViewCutShort() || view->data()[2 * 4096 + 7] != std::byte{0x42} ||
            view->data()[0] != std::byte{0}) {
            return 11;  // the access must go on against private pages
        }
        caught.send();
        ::truncate(pathOf("OvraConvMem_other").c_str(), 4096);
        volatile std::byte* farOther = otherView->data() + 2 * 4096;
        return static_cast<int>(*farOther);  // not guarded: SIGBUS ends the process
    });
    EXPECT_TRUE(caught.receive(nullptr, std::chrono::milliseconds(0)));
    // Under AddressSanitizer its own handler came first: it reports the
    // fault and ends the process with its exit code.
    EXPECT_EQ(end, kSanitized ? exitedWith(1) : test::killedBy(SIGBUS)) << test::describe(end);
    EXPECT_EQ(fileBytes(), pattern(3 * 4096).substr(0, 4096)) << "the write past the cut reached the file";
}

}  // namespace
}  // namespace ovra::platform
