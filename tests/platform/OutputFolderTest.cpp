// The output folder of a run: held by one process at a time, its files
// written under temporary names and put in place whole, nothing reached
// through what was planted in it.

#include "platform/OutputFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "tests/support/ChildBody.h"
#include "tests/support/TestEnvironment.h"

namespace ovra::platform {
namespace {

namespace fs = std::filesystem;

// Ends with 0 when the folder arguments[0] could be held, 1 when another
// process holds it, 2 when holding it failed otherwise.
OVRA_CHILD_BODY(holdOutputFolder) {
    const auto folder = OutputFolder::hold(pathFromUtf8(arguments.at(0)));
    if (folder) {
        return 0;
    }
    return folder.error() == std::errc::device_or_resource_busy ? 1 : 2;
}

// The names a listing shows, without the folder's own lock (Windows keeps
// one in the folder while it is held).
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = utf8Of(entry.path().filename());
        if (name != ".ovraconv-job-lock") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class OutputFolderTest : public ::testing::Test {
protected:
    test::TempDir m_Dir;
    fs::path m_Path = m_Dir.path();
};

TEST_F(OutputFolderTest, OneProcessHoldsTheFolderAtATime) {
    {
        auto held = OutputFolder::hold(m_Path);
        ASSERT_TRUE(held) << held.reason();
        EXPECT_EQ(test::runChild("holdOutputFolder", {utf8Of(m_Path)}), 1);
    }
    EXPECT_EQ(test::runChild("holdOutputFolder", {utf8Of(m_Path)}), 0) << "the folder stays held after its end";
    EXPECT_EQ(entries(m_Path), std::vector<std::string>{}) << "the hold leaves nothing behind";
    EXPECT_FALSE(OutputFolder::hold(m_Path / "missing"));
}

TEST_F(OutputFolderTest, AFileAppearsUnderItsNameOnlyWhenCommittedAndWhole) {
    auto folder = OutputFolder::hold(m_Path);
    ASSERT_TRUE(folder);
    auto file = OutputFile::create(*folder, "heads.bin");
    ASSERT_TRUE(file) << file.reason();
    EXPECT_FALSE(file->write("records", 7));
    const auto during = entries(m_Path);
    ASSERT_EQ(during.size(), 1U);
    EXPECT_TRUE(OutputFile::isTemporaryName(during[0])) << during[0];
    EXPECT_FALSE(file->commit());
    EXPECT_EQ(entries(m_Path), std::vector<std::string>{"heads.bin"});
    EXPECT_EQ(test::readFile(m_Path / "heads.bin"), "records");
    file->withdraw();
    EXPECT_EQ(entries(m_Path), std::vector<std::string>{});

    // A file dropped before its commit goes, whatever was written.
    {
        auto dropped = OutputFile::create(*folder, "job.json");
        ASSERT_TRUE(dropped);
        EXPECT_FALSE(dropped->write("{", 1));
    }
    EXPECT_EQ(entries(m_Path), std::vector<std::string>{});
}

TEST_F(OutputFolderTest, WhatIsPlantedUnderAnOutputsNameIsReplacedNotWrittenThrough) {
    const fs::path victim = m_Dir.path() / ".." / (utf8Of(m_Dir.path().filename()) + "-victim");
    test::writeFile(victim, "keep me");
    std::error_code linked;
    fs::create_symlink(victim, m_Path / "preview.png", linked);
    if (linked) {
        fs::remove(victim);
        GTEST_SKIP() << "no symbolic links here: " << linked.message();
    }
    auto folder = OutputFolder::hold(m_Path);
    ASSERT_TRUE(folder);
    auto file = OutputFile::create(*folder, "preview.png");
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->write("picture", 7));
    EXPECT_FALSE(file->commit());
    EXPECT_EQ(test::readFile(victim), "keep me");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_Path / "preview.png")));
    EXPECT_EQ(test::readFile(m_Path / "preview.png"), "picture");
    fs::remove(victim);
}

TEST_F(OutputFolderTest, RemovalTakesOnlyWhatItNames) {
    // What a killed run left, the outputs of an earlier run, and a folder
    // that shares an output's name.
    test::writeFile(m_Path / OutputFile::temporaryNameFor("plates.png"), "left by a killed run");
    test::writeFile(m_Path / "heads.bin", "earlier run");
    test::writeFile(m_Path / "Temp" / "OvraConvExe.log", "earlier log");
    test::writeFile(m_Path / "notes.txt", "the user's");
    fs::create_directories(m_Path / "job.json");
    auto folder = OutputFolder::hold(m_Path);
    ASSERT_TRUE(folder);
    folder->removeStaleTemporaries();
    EXPECT_EQ(entries(m_Path), (std::vector<std::string>{"Temp", "heads.bin", "job.json", "notes.txt"}));
    for (const char* name : {"heads.bin", "job.json", "Temp/OvraConvExe.log", "missing.png", "Temp/missing.log"}) {
        folder->remove(name);
    }
    EXPECT_EQ(entries(m_Path), (std::vector<std::string>{"Temp", "job.json", "notes.txt"}));
    EXPECT_EQ(entries(m_Path / "Temp"), std::vector<std::string>{});
}

}  // namespace
}  // namespace ovra::platform
