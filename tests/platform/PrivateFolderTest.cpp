// Private folders on Linux: made 0700 level by level, narrowed when they
// were open to others, refused when they are links or no folders.

#include "platform/PrivateFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

// The tests build folders and files in a fresh temporary directory, hand them to the
// private-folder functions and read the permission bits back. makePrivateFolder gives an error
// code that is false on success, so EXPECT_FALSE on it means that it worked. modeOf uses lstat, so
// a link is not followed, and gives -1 on failure, which matches no expected mode.
int modeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(PrivateFolder, MakesEveryMissingLevelForTheUserAlone) {
    ovra::test::TempDir dir;
    const fs::path deep = dir.path() / "a" / "b" / "c";
    ASSERT_FALSE(ovra::platform::makePrivateFolder(deep));
    for (const fs::path& level : {dir.path() / "a", dir.path() / "a" / "b", deep}) {
        EXPECT_EQ(modeOf(level), 0700) << level;
    }
    EXPECT_TRUE(ovra::platform::isPrivateFolder(deep));
    // Made again, it is left as it is.
    EXPECT_FALSE(ovra::platform::makePrivateFolder(deep));
}

TEST(PrivateFolder, NarrowsAFolderThatWasOpenToOthers) {
    ovra::test::TempDir dir;
    const fs::path open = dir.path() / "open";
    // The mode a new folder gets depends on the umask, so chmod then sets the exact mode to start
    // from.
    fs::create_directory(open);
    ::chmod(open.c_str(), 0777);
    EXPECT_FALSE(ovra::platform::isPrivateFolder(open));
    ASSERT_FALSE(ovra::platform::makePrivateFolder(open));
    EXPECT_EQ(modeOf(open), 0700);
}

TEST(PrivateFolder, RefusesALinkOrAFileInItsPlace) {
    ovra::test::TempDir dir;
    const fs::path target = dir.path() / "target";
    fs::create_directory(target);
    ::chmod(target.c_str(), 0755);
    fs::create_directory_symlink(target, dir.path() / "link");
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_EQ(ovra::platform::makePrivateFolder(dir.path() / "link"), std::errc::not_a_directory);
    EXPECT_EQ(modeOf(target), 0755) << "the link's target is left alone";
    // Any error will do for a plain file; only the link's error is pinned to one value.
    EXPECT_TRUE(ovra::platform::makePrivateFolder(dir.path() / "file"));
    EXPECT_FALSE(ovra::platform::isPrivateFolder(dir.path() / "link"));
}

TEST(PrivateFolder, TellsAFileOnlyItsOwnerMayRead) {
    ovra::test::TempDir dir;
    const fs::path file = dir.path() / "secret";
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0600);
    EXPECT_TRUE(ovra::platform::isPrivateFile(file));
    ::chmod(file.c_str(), 0640);
    EXPECT_FALSE(ovra::platform::isPrivateFile(file));
    // The file goes back to 0600 after this, so the refusal can come only from the link, not from
    // its target's mode.
    fs::create_symlink(file, dir.path() / "link");
    ::chmod(file.c_str(), 0600);
    EXPECT_FALSE(ovra::platform::isPrivateFile(dir.path() / "link"));
}

}  // namespace
