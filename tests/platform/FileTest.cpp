// The files the worker reads and writes: only regular files count, nothing
// is reached through a link at the last component, and no open waits.

#include "platform/File.h"
#include "platform/StdioFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/support/TestEnvironment.h"

namespace ovra::platform {
namespace {

namespace fs = std::filesystem;

// Each test runs on a fixture object of its own, so it starts with an empty folder and can reuse
// names such as "link" or "fifo" without meeting those of another test.
class FileTest : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return (m_Dir.path() / name).string(); }
    test::TempDir m_Dir;
};

// Every kind of thing a name can stand for, and what reading it gives.
TEST_F(FileTest, OnlyARegularFileIsReadAndNothingElseWaitsOrIsFollowed) {
    test::writeFile(at("regular"), "bytes");
    fs::create_directory(at("folder"));
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    fs::create_symlink(at("regular"), at("link"));
    fs::create_symlink("/dev/zero", at("device link"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address and the copy of at most one byte less than the array keep the path
    // terminated. A path too long for sun_path would be cut, and the socket would then not appear
    // under the name the table looks up.
    std::strncpy(address.sun_path, at("socket").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        const char* name;
        FileKind kind;
        FileContent::Outcome read;
    };
    // "regular/below" uses a file as a folder, which counts as missing just like an absent name.
    // "link" leads to a readable regular file and is still refused, so the link itself is judged.
    // The FIFO has no writer, so an open that blocks would hang here, and /dev/zero would supply
    // bytes without end if its link were followed.
    const Case cases[] = {
        {"regular", FileKind::eRegular, FileContent::eRead},
        {"missing", FileKind::eMissing, FileContent::eMissing},
        {"regular/below", FileKind::eMissing, FileContent::eMissing},
        {"folder", FileKind::eOther, FileContent::eNotRegular},
        {"fifo", FileKind::eOther, FileContent::eNotRegular},
        {"link", FileKind::eOther, FileContent::eNotRegular},
        {"device link", FileKind::eOther, FileContent::eNotRegular},
        {"socket", FileKind::eOther, FileContent::eUnreadable},  // a socket cannot even be opened
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileKind(at(c.name)), c.kind);
        // The limit of 100 is far above the 5 bytes of "regular", so size decides none of these
        // outcomes.
        const FileContent content = readRegularFile(at(c.name), 100);
        EXPECT_EQ(content.outcome, c.read) << content.reason;
        EXPECT_EQ(content.bytes, c.read == FileContent::eRead ? "bytes" : "");
        // A reason is given exactly when the read fails.
        EXPECT_EQ(content.reason.empty(), c.read == FileContent::eRead);
    }
    ::close(sock);
}

TEST_F(FileTest, AFileLargerThanTheLimitIsNotRead) {
    test::writeFile(at("file"), std::string(100, 'x'));
    // The limit is inclusive: 100 bytes pass a limit of 100, while a limit of 99 refuses the file
    // and hands back no partial content.
    EXPECT_EQ(readRegularFile(at("file"), 100).outcome, FileContent::eRead);
    const FileContent content = readRegularFile(at("file"), 99);
    EXPECT_EQ(content.outcome, FileContent::eTooLarge);
    EXPECT_TRUE(content.bytes.empty());
}

// The size a file states when it is opened is no bound on what reading it
// gives (a file that grows meanwhile): the limit holds for the bytes read.
// A file of /proc states 0 bytes and holds hundreds.
TEST_F(FileTest, AFileThatHoldsMoreThanItsSizeSaysIsStoppedAtTheLimit) {
    const std::string grows = "/proc/self/status";
    ASSERT_EQ(regularFileSize(grows), 0u);
    // Shows that the file really exceeds the limit of 100 used next; otherwise the refusal below
    // would prove nothing.
    ASSERT_GT(readRegularFile(grows, 1 << 20).bytes.size(), 100u);
    const FileContent content = readRegularFile(grows, 100);
    EXPECT_EQ(content.outcome, FileContent::eTooLarge);
    EXPECT_TRUE(content.bytes.empty());
}

TEST_F(FileTest, AppendingMakesAPrivateFileAndWritesNothingThroughAnotherName) {
    // With an empty mask the mode asked for at creation arrives unchanged, so the 0600 checked
    // below comes from appendToFile and not from the caller's mask. The mask belongs to the whole
    // process, hence its return right after the first append.
    const mode_t oldMask = ::umask(0);
    EXPECT_TRUE(appendToFile(at("log"), "one\n"));
    ::umask(oldMask);
    EXPECT_TRUE(appendToFile(at("log"), "two\n"));
    EXPECT_EQ(test::readFile(at("log")), "one\ntwo\n");
    struct stat st {};
    ASSERT_EQ(::stat(at("log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    test::writeFile(at("victim"), "victim");
    fs::create_symlink(at("victim"), at("link"));
    fs::create_symlink(at("to be made"), at("dangling"));
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    fs::create_directory(at("folder"));
    // Creating through "dangling" would make its target, the FIFO has no reader to let a blocking
    // open return, and the last name shows that a missing parent folder is not created.
    for (const char* name : {"link", "dangling", "fifo", "folder", "missing folder/log"}) {
        EXPECT_FALSE(appendToFile(at(name), "dropped\n")) << name;
    }
    // A false result alone would not rule out a write made before the refusal, so the link targets
    // are checked too.
    EXPECT_EQ(test::readFile(at("victim")), "victim");
    EXPECT_FALSE(fs::exists(at("to be made")));
}

// A FIFO that somebody reads, or a device, opens without waiting and takes
// the bytes: it is refused all the same, and they never reach it.
TEST_F(FileTest, AppendingRefusesAFifoWithAReaderAndADevice) {
    ASSERT_EQ(::mkfifo(at("read fifo").c_str(), 0600), 0);
    // O_NONBLOCK lets the read end open although no writer exists yet.
    const int reader = ::open(at("read fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(appendToFile(at("read fifo"), "dropped\n"));
    char byte = 0;
    // Reading gives 0 only when the FIFO is empty and no writer has it open; a writer left open
    // would give -1 instead.
    EXPECT_EQ(::read(reader, &byte, 1), 0) << "the bytes reached the FIFO's reader";
    ::close(reader);
    EXPECT_FALSE(appendToFile("/dev/null", "dropped\n"));
}

TEST_F(FileTest, RenamingReplacesALinkInsteadOfFollowingIt) {
    test::writeFile(at("victim"), "victim");
    fs::create_symlink(at("victim"), at("old"));
    test::writeFile(at("log"), "log");
    EXPECT_TRUE(renameFile(at("log"), at("old")));
    EXPECT_EQ(test::readFile(at("victim")), "victim");
    // symlink_status looks at the name itself, where status would follow a link that was still
    // there.
    EXPECT_EQ(fs::symlink_status(at("old")).type(), fs::file_type::regular);
    EXPECT_EQ(regularFileSize(at("old")), 3u);
    EXPECT_FALSE(regularFileSize(at("log")));
}

TEST_F(FileTest, APrivateFolderIsTheUsersOwnAndWritableByNobodyElse) {
    struct Case {
        const char* name;
        unsigned mode;
        bool isPrivate;
    };
    // Only write permission for group or others matters: 0755 & 022 is 0, but 0770 & 022 is 020.
    // The sticky bit does not help, since others could still create entries.
    const Case cases[] = {
        {"private", 0700, true},
        {"readable by all", 0755, true},
        {"writable by the group", 0770, false},
        {"writable by all", 0777, false},
        {"sticky and writable by all", 01777, false},
    };
    for (const Case& c : cases) {
        // The mode is set in a second step because the process mask would trim it at creation, for
        // example 0777 to 0755 under a mask of 022.
        fs::create_directory(at(c.name));
        ::chmod(at(c.name).c_str(), c.mode);
        EXPECT_EQ(folderIsPrivate(at(c.name)), c.isPrivate) << c.name;
    }
    fs::create_directory_symlink(at("private"), at("link"));
    EXPECT_FALSE(folderIsPrivate(at("link"))) << "a link to a private folder";
    test::writeFile(at("file"), "");
    EXPECT_FALSE(folderIsPrivate(at("file")));
    EXPECT_FALSE(folderIsPrivate(at("missing")));
    // Giving a folder away takes root, so other users skip this part. The mode stays 0700, which
    // leaves the owner as the sole reason for the changed answer.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(at("private").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(folderIsPrivate(at("private"))) << "a folder of another user";
    }
}

TEST_F(FileTest, AScratchFileKeepsItsBytesUnderNoNameAndOnlyInAFolder) {
    std::FILE* file = openScratchFile(m_Dir.path().string());
    ASSERT_NE(file, nullptr) << std::strerror(errno);
    EXPECT_TRUE(fs::is_empty(m_Dir.path())) << "the scratch file has a name another process could open";
    const std::string bytes(100000, 'x');
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    // C streams need a reposition between writing and reading; it also flushes what is still
    // buffered.
    ASSERT_EQ(std::fseek(file, 0, SEEK_SET), 0);
    std::string back(bytes.size(), '\0');
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), file), back.size());
    EXPECT_EQ(back, bytes);
    std::fclose(file);
    EXPECT_TRUE(fs::is_empty(m_Dir.path()));

    test::writeFile(at("file"), "");
    for (const std::string& folder : {at("missing"), at("file")}) {
        // Successful calls need not reset errno, so it is cleared to tie a later value to this
        // failure.
        errno = 0;
        EXPECT_EQ(openScratchFile(folder), nullptr) << folder;
        EXPECT_NE(errno, 0) << folder;
    }
}

}  // namespace
}  // namespace ovra::platform
