// The log writer. Its file path is fixed for the life of a process at the
// first entry, so every test writes from a child process of its own, with its
// own environment, and looks at the file afterwards.

#include "diagnostics/Log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <vector>

#include "platform/Process.h"
#include "tests/support/TestEnvironment.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

// Runs `body` in a process of its own, since the log settles on its path at
// the first entry of a process, and expects it to end with 0.
void inOwnProcess(const std::function<int()>& body) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(std::exit(body()), ::testing::ExitedWithCode(0), "");
}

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
        inOwnProcess([&] {
            ::setenv("XDG_DATA_HOME", dataFolder().c_str(), 1);
            g_IsDebug = true;
            g_ProcessId = pid;
            body();
            return 0;
        });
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
    inOwnProcess([&] {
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

    inOwnProcess([&] {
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

// /tmp/test is a folder any user can make: it is written into only while it
// is the effective user's own and nobody else may write into it. One test
// covers it, as it is one folder of the whole machine.
TEST_F(LogTest, WithoutADataFolderTheLogIsInSlashTmpSlashTest) {
    const bool folderExisted = fs::exists(fs::symlink_status("/tmp/test"));
    inOwnProcess([&] {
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
    if (folderExisted) {
        return;
    }
    EXPECT_FALSE(fs::exists("/tmp/test")) << "the fallback folder must not be made";

    struct Case {
        const char* what;
        unsigned mode;
        bool asLink;
        bool written;
    };
    const Case cases[] = {
        {"writable by the group", 0770, false, false},
        {"writable by others", 0707, false, false},
        {"a link to a private folder", 0700, true, false},
        {"private to the user", 0700, false, true},
    };
    const fs::path target = m_Dir.path() / "private";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        fs::create_directory(target);
        ::chmod(target.c_str(), c.mode);
        if (c.asLink) {
            fs::create_directory_symlink(target, "/tmp/test");
        } else {
            fs::rename(target, "/tmp/test");
        }
        inOwnProcess([] {
            ::unsetenv("XDG_DATA_HOME");
            ::unsetenv("HOME");
            g_IsDebug = true;
            logInfo("entry\n");
            return 0;
        });
        const fs::path log = c.asLink ? target / "OvraConvExe.log" : fs::path("/tmp/test/OvraConvExe.log");
        EXPECT_EQ(fs::exists(log), c.written);
        fs::remove_all("/tmp/test");
    }
}

// Names planted where the log file goes: the writer must not write through
// a link, must not wait on a FIFO, and loses the entries instead.
TEST_F(LogTest, APlantedNameInPlaceOfTheLogDropsEveryEntry) {
    struct Case {
        const char* what;
        void (*plantIt)(const fs::path& log, const fs::path& victim);
    };
    const Case cases[] = {
        {"a link to another file of the user",
         [](const fs::path& log, const fs::path& victim) { fs::create_symlink(victim, log); }},
        {"a link to a file still to be made",
         [](const fs::path& log, const fs::path& victim) { fs::create_symlink(victim.string() + ".new", log); }},
        {"a FIFO", [](const fs::path& log, const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& log, const fs::path&) { fs::create_directory(log); }},
    };
    const fs::path victim = m_Dir.path() / "victim";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dataFolder());
        fs::create_directories(logFile().parent_path());
        test::writeFile(victim, "the victim's own bytes\n");
        c.plantIt(logFile(), victim);
        writeInChild([] {
            logMessage(eLogError, "dropped\n");
            logInfo("dropped\n");
        });
        EXPECT_EQ(test::readFile(victim), "the victim's own bytes\n");
        EXPECT_FALSE(fs::exists(victim.string() + ".new"));
    }
}

TEST_F(LogTest, TheLogIsMadeForItsUserAlone) {
    writeInChild([] {
        ::umask(0);
        logInfo("private\n");
    });
    struct stat st {};
    ASSERT_EQ(::stat(logFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The log is never rotated by anyone else: a log past the limit at the first
// entry of a run becomes the one older log, and a new one begins.
TEST_F(LogTest, ALogPastTheLimitIsRenamedAtTheFirstEntry) {
    const fs::path older = logFile().string() + ".1";
    for (const std::uintmax_t size : {kLogSizeLimit, kLogSizeLimit + 1}) {
        SCOPED_TRACE(size);
        fs::remove_all(dataFolder());
        test::writeFile(older, "the older log\n");
        test::writeFile(logFile(), "");
        fs::resize_file(logFile(), size);
        writeInChild([] {
            logInfo("first\n");
            logInfo("second\n");
        });
        const bool renamed = size > kLogSizeLimit;
        EXPECT_EQ(fs::file_size(older), renamed ? size : 14u);
        EXPECT_EQ(fs::file_size(logFile()) < 100, renamed);
    }
}

// With the file-size limit reached an entry cannot be written; the write
// fails instead of ending the process, and the entry is lost.
TEST_F(LogTest, AnEntryPastTheFileSizeLimitIsLost) {
    test::writeFile(logFile(), "earlier\n");
    writeInChild([] {
        platform::prepareProcess();
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 8;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        logInfo("lost\n");
    });
    EXPECT_EQ(test::readFile(logFile()), "earlier\n");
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
