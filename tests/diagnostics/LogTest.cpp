// The log writer. Its file path is fixed for the life of a process at the
// first entry, so every test writes from a child process of its own, with its
// own environment, and looks at the file afterwards.

#include "diagnostics/Log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <vector>

#include "tests/platform/ChildProcess.h"
#include "tests/support/TestEnvironment.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using test::exitedWith;

const std::regex kStamp(R"(^(\d{4})/(\d{2})/(\d{2})_(\d{2}):(\d{2}):(\d{2})\t)");

// An entry split into its time stamp (seconds since the epoch, read as UTC)
// and the rest of the line.
struct Entry {
    std::time_t stamp = -1;
    std::string rest;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

Entry parse(const std::string& line) {
    std::smatch m;
    Entry entry;
    if (!std::regex_search(line, m, kStamp)) {
        entry.rest = line;
        return entry;
    }
    std::tm t{};
    t.tm_year = std::stoi(m[1]) - 1900;
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_mday = std::stoi(m[3]);
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    t.tm_sec = std::stoi(m[6]);
    entry.stamp = timegm(&t);
    entry.rest = m.suffix();
    return entry;
}

class LogTest : public ::testing::Test {
protected:
    fs::path dataFolder() const { return m_Dir.path() / "data"; }
    fs::path logFile() const { return dataFolder() / "Temp" / "OvraConvExe.log"; }

    // Runs `body` in a child with logging on, the data folder dataFolder()
    // and process identifier `pid`; the child must end normally.
    void writeInChild(const std::function<void()>& body, std::uint32_t pid = 0) {
        auto end = test::runInChild([&] {
            ::setenv("XDG_DATA_HOME", dataFolder().c_str(), 1);
            g_IsDebug = true;
            g_ProcessId = pid;
            body();
            return 0;
        });
        ASSERT_EQ(end, exitedWith(0)) << test::describe(end);
    }
    std::vector<std::string> logLines() const { return lines(test::readFile(logFile())); }

    test::TempDir m_Dir;
};

struct LevelCase {
    int level;
    const char* word;
};

const LevelCase kLevels[] = {
    {eLogInfo, "Info \t"}, {eLogWarn, "Warn \t"}, {eLogError, "Error\t"}, {eLogDebug, "Debug\t"},
    {0, "Debug\t"},        {5, "Debug\t"},        {-1, "Debug\t"},        {INT_MIN, "Debug\t"},
};

class LogEntryTest : public LogTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(LogEntryTest, IsStampLevelWordProcessIdAndMessage) {
    const std::uint32_t pid = GetParam();
    writeInChild(
        [] {
            for (const LevelCase& c : kLevels) {
                logMessage(c.level, "level %d, %s\n", c.level, "text");
            }
        },
        pid);

    const std::string pidColumn = pid == 0 ? "" : std::to_string(pid) + "\t";
    const auto written = logLines();
    ASSERT_EQ(written.size(), std::size(kLevels)) << test::readFile(logFile());
    for (std::size_t i = 0; i < written.size(); ++i) {
        const Entry entry = parse(written[i]);
        EXPECT_NE(entry.stamp, -1) << "no time stamp in \"" << written[i] << "\"";
        EXPECT_EQ(entry.rest, kLevels[i].word + pidColumn + "level " + std::to_string(kLevels[i].level) + ", text");
    }
}

INSTANTIATE_TEST_SUITE_P(ProcessIds, LogEntryTest, ::testing::Values(0u, 4242u, 4294967295u));

TEST_F(LogTest, TheStampIsTheLocalTimeOfWriting) {
    // Local time five and a half hours ahead of UTC.
    test::ScopedEnv zone("TZ", "LOC-05:30");
    const std::time_t before = std::time(nullptr);
    writeInChild([] {
        ::tzset();  // as at the start of a process in that zone
        logInfo("now\n");
    });
    const std::time_t after = std::time(nullptr);

    const auto written = logLines();
    ASSERT_EQ(written.size(), 1u);
    const Entry entry = parse(written[0]);
    EXPECT_GE(entry.stamp - 19800, before) << written[0];
    EXPECT_LE(entry.stamp - 19800, after) << written[0];
}

TEST_F(LogTest, LogInfoWritesWhatLogMessageWritesAtInfo) {
    writeInChild(
        [] {
            logInfo("end\n");
            logMessage(eLogInfo, "end\n");
            logInfo("%s %d %u %lld\n", "args", -5, 7u, -9000000000LL);
            logMessage(eLogInfo, "%s %d %u %lld\n", "args", -5, 7u, -9000000000LL);
        },
        77);
    const auto written = logLines();
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(parse(written[0]).rest, "Info \t77\tend");
    EXPECT_EQ(parse(written[1]).rest, parse(written[0]).rest);
    EXPECT_EQ(parse(written[2]).rest, "Info \t77\targs -5 7 -9000000000");
    EXPECT_EQ(parse(written[3]).rest, parse(written[2]).rest);
}

TEST_F(LogTest, EntriesAreAppendedAsTheyAreWithoutALineEndOfTheirOwn) {
    test::writeFile(logFile(), "earlier\n");
    writeInChild([] {
        logMessage(eLogError, "no line end, ");
        logMessage(eLogError, "then one\n");
    });
    const auto written = logLines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], "earlier");
    // The second entry continues the line of the first.
    const std::string firstPart = "Error\tno line end, ";
    const Entry first = parse(written[1]);
    ASSERT_EQ(first.rest.substr(0, firstPart.size()), firstPart);
    const Entry second = parse(first.rest.substr(firstPart.size()));
    EXPECT_NE(second.stamp, -1) << written[1];
    EXPECT_EQ(second.rest, "Error\tthen one");
    EXPECT_EQ(test::readFile(logFile()).find('\r'), std::string::npos) << "line ends are stored unchanged";
}

TEST_F(LogTest, WhileLoggingIsOffNothingIsTouched) {
    const fs::path later = m_Dir.path() / "later";
    fs::create_directory(later);
    auto end = test::runInChild([&] {
        ::setenv("XDG_DATA_HOME", dataFolder().c_str(), 1);
        g_ProcessId = 1;
        for (const LevelCase& c : kLevels) {
            logMessage(c.level, "dropped %d\n", c.level);
        }
        logInfo("dropped\n");
        // The path was not computed while logging was off: the first entry
        // afterwards decides it.
        ::setenv("XDG_DATA_HOME", later.c_str(), 1);
        g_IsDebug = true;
        logInfo("kept\n");
        return 0;
    });
    ASSERT_EQ(end, exitedWith(0)) << test::describe(end);
    EXPECT_FALSE(fs::exists(dataFolder())) << "a folder was made while logging was off";
    const auto written = lines(test::readFile(later / "Temp" / "OvraConvExe.log"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(parse(written[0]).rest, "Info \t1\tkept");
}

struct PathCase {
    const char* name;
    const char* xdgDataHome;  // relative to the test's folder when it does not start with '/'; null: unset
    const char* home;         // relative to the test's folder; null: unset
    const char* folder;       // the data folder, relative to the test's folder
};
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class LogPathTest : public LogTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(LogPathTest, IsOvraConvExeLogInTempBelowTheDataFolder) {
    const PathCase& c = GetParam();
    const fs::path folder = m_Dir.path() / c.folder;
    fs::create_directories(folder);
    const fs::path expected = folder / "Temp" / "OvraConvExe.log";

    auto end = test::runInChild([&] {
        if (c.xdgDataHome == nullptr) {
            ::unsetenv("XDG_DATA_HOME");
        } else if (c.xdgDataHome[0] == '/') {
            ::setenv("XDG_DATA_HOME", (m_Dir.path() / (c.xdgDataHome + 1)).c_str(), 1);
        } else {
            ::setenv("XDG_DATA_HOME", c.xdgDataHome, 1);
        }
        c.home ? ::setenv("HOME", (m_Dir.path() / c.home).c_str(), 1) : ::unsetenv("HOME");
        ::umask(0);  // the folder's mode must come from the writer
        g_IsDebug = true;
        logInfo("here\n");
        return getLogFilePath() == expected.string() ? 0 : 1;
    });
    ASSERT_EQ(end, exitedWith(0)) << test::describe(end);
    EXPECT_EQ(lines(test::readFile(expected)).size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat((folder / "Temp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

INSTANTIATE_TEST_SUITE_P(Folders, LogPathTest,
                         ::testing::Values(PathCase{"XdgDataHome", "/xdg", "home", "xdg"},
                                           PathCase{"XdgDataHomeWithoutHome", "/xdg", nullptr, "xdg"},
                                           PathCase{"RelativeXdgDataHome", "xdg", "home", "home/.local/share"},
                                           PathCase{"Home", nullptr, "home", "home/.local/share"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogTest, ThePathIsFixedByTheFirstEntry) {
    const fs::path other = m_Dir.path() / "other";
    writeInChild([&] {
        logInfo("first\n");
        ::setenv("XDG_DATA_HOME", other.c_str(), 1);
        logInfo("second\n");
    });
    EXPECT_EQ(logLines().size(), 2u);
    EXPECT_FALSE(fs::exists(other));
}

TEST_F(LogTest, WithoutADataFolderTheLogIsInSlashTmpSlashTest) {
    const bool folderExisted = fs::exists("/tmp/test");
    auto end = test::runInChild([&] {
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("HOME");
        if (getLogFilePath() != "/tmp/test/OvraConvExe.log") {
            return 1;
        }
        if (!folderExisted) {
            // With no such folder every entry is dropped and the writer carries on.
            g_IsDebug = true;
            logMessage(eLogError, "dropped\n");
            logInfo("dropped\n");
        }
        return 0;
    });
    ASSERT_EQ(end, exitedWith(0)) << test::describe(end);
    if (!folderExisted) {
        EXPECT_FALSE(fs::exists("/tmp/test")) << "the fallback folder must not be made";
    }
}

TEST_F(LogTest, AnEntryThatCannotBeWrittenIsDroppedAndTheNextOneTriesAgain) {
    writeInChild([&] {
        logInfo("one\n");
        fs::remove_all(dataFolder() / "Temp");
        logInfo("dropped\n");
        fs::create_directory(dataFolder() / "Temp");
        logInfo("three\n");
    });
    const auto written = logLines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(parse(written[0]).rest, "Info \tthree");
}

TEST_F(LogTest, ADataFolderThatIsAFileDropsEveryEntry) {
    test::writeFile(dataFolder(), "not a folder");
    writeInChild([] {
        logMessage(eLogError, "dropped\n");
        logInfo("dropped\n");
    });
    EXPECT_EQ(test::readFile(dataFolder()), "not a folder");
}

}  // namespace
}  // namespace ovra
