// The worker against a hostile set-up: a parent that cuts the job area
// short, names planted in the object directory and in the installation,
// configuration files built to keep it busy, a log folder another user
// controls, closed standard descriptors, a file-size limit, and a second
// worker for the same job. Whatever the attack, the worker must not die of
// a signal, hang, write through a link, or write anything into the job area
// but the status word and the output region.

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "parent/ParentJob.h"
#include "tests/support/WorkerJob.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildProcess;
using test::kReplyTimeout;
using test::validHeader;

using HostileSetup = test::WorkerTest;

constexpr std::size_t kPage = 4096;

// Something other than a regular file under `path`.
enum class Planted { eFifo, eFolder, eSocket, eLinkToFile, eLinkToDevice };

void plant(Planted kind, const fs::path& path, const fs::path& regularFile) {
    fs::create_directories(path.parent_path());
    fs::remove(path);
    switch (kind) {
        case Planted::eFifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Planted::eFolder:
            fs::create_directory(path);
            break;
        case Planted::eSocket: {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(fd, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(path.string().size(), sizeof address.sun_path);
            std::strcpy(address.sun_path, path.c_str());
            ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
            break;
        }
        case Planted::eLinkToFile:
            fs::create_symlink(regularFile, path);
            break;
        case Planted::eLinkToDevice:
            fs::create_symlink("/dev/zero", path);
            break;
    }
}

// The parent shortens the mapping file while the worker has it mapped; the
// next access past the new end must end the worker with 254, nothing more
// written, and the log must say why.
TEST_F(HostileSetup, AJobAreaCutShortEndsTheWorkerWith254) {
    struct Case {
        const char* what;
        JobHeader header;
        std::uintmax_t cutTo;
        std::int32_t request;  // 0: none, the worker's own poll finds it
    };
    const Case cases[] = {
        {"to nothing while the worker idles", validHeader(), 0, 0},
        {"to a page before a store that reads past it", validHeader(1, 8000), kPage, eStoreScrLine},
        {"to a page before a conversion that writes past it", validHeader(2, 64), kPage, eConvertAllPlate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Uid = parent::uniqueUid("cut");
        installWithLog();
        fs::remove(logFile());
        auto area = prepare(c.header);
        const fs::path mapping = m_Objects.path() / ("OvraConvMem_" + m_Uid);
        auto worker = startWorker(platform::currentProcessId());
        ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
        ASSERT_EQ(area->request(eCarryOverLine, kReplyTimeout), eCarryOverLineDone);
        const std::string firstPage = test::readFile(mapping).substr(0, kPage);

        fs::resize_file(mapping, c.cutTo);
        if (c.request != 0) {
            area->writeStatus(c.request);  // the first page is still there
        }
        EXPECT_EQ(worker.wait(kReplyTimeout), 254);
        if (c.cutTo > 0) {
            std::string expected = firstPage;
            std::memcpy(expected.data(), &c.request, sizeof c.request);
            EXPECT_EQ(test::readFile(mapping), expected) << "the worker wrote into the job area after the cut";
        }
        const std::string log = logText();
        EXPECT_NE(log.find("Error\t" + std::to_string(worker.id()) + "\tjob area cut short\n"), std::string::npos)
            << log;
        EXPECT_FALSE(fs::exists(m_Objects.path() / ("OvraConExe_" + m_Uid)));
    }
}

// A FIFO, folder, socket or link in place of a file the worker reads is no
// file at all: the worker reads it as missing, never waits in its open, and
// serves the job.
TEST_F(HostileSetup, ANonRegularConfigurationFileReadsAsMissing) {
    struct Target {
        const char* what;
        fs::path (*path)(const fs::path& home);
    };
    const Target targets[] = {
        {"registry value", [](const fs::path& h) { return h / "registry/HKEY_LOCAL_MACHINE/SOFTWARE/Calder/InstallDir"; }},
        {"settings file", [](const fs::path& h) { return h / "install/Setting/CDR_Setting.xml"; }},
        {"plate list file", [](const fs::path& h) { return h / "install/Setting/BlkList.xml"; }},
    };
    const std::pair<const char*, Planted> kinds[] = {
        {"FIFO", Planted::eFifo},          {"folder", Planted::eFolder},
        {"socket", Planted::eSocket},      {"link to a file", Planted::eLinkToFile},
        {"link to a device", Planted::eLinkToDevice},
    };
    const fs::path regular = m_Home.path() / "regular.xml";
    test::writeFile(regular, R"(<BlkList><Plate color="0" mode="3"/></BlkList>)");
    for (const Target& target : targets) {
        for (const auto& [kindName, kind] : kinds) {
            SCOPED_TRACE(std::string(target.what) + " as a " + kindName);
            m_Uid = parent::uniqueUid("kind");
            installWithLog();
            test::writeFile(m_Home.path() / "install/Setting/BlkList.xml", "<BlkList/>");
            fs::remove(logFile());
            plant(kind, target.path(m_Home.path()), regular);
            auto area = prepare(validHeader());
            auto worker = startWorker(platform::currentProcessId());
            EXPECT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
            area->writeStatus(eEnd);
            EXPECT_EQ(worker.wait(kReplyTimeout), 0);
            if (std::string(target.what) == "plate list file") {
                EXPECT_NE(logText().find("BlkList.xml is not a regular file"), std::string::npos)
                    << logText();
            }
            fs::remove_all(target.path(m_Home.path()));
        }
    }
}

std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "<a>";
    }
    for (int i = 0; i < depth; ++i) {
        text += "</a>";
    }
    return text;
}

std::string repeatedText(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

std::string manyAttributes(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += " a" + std::to_string(i) + "=\"1\"";
    }
    return text;
}

// Files built to cost the parser time out of proportion are refused as
// unreadable, at once.
TEST_F(HostileSetup, AConfigurationFileBuiltToKeepTheParserBusyIsUnreadable) {
    struct Case {
        const char* what;
        const char* file;
        std::string content;
    };
    const Case cases[] = {
        {"settings nested 100 000 levels", "CDR_Setting.xml", "<Calder>" + nested(100000) + "</Calder>"},
        {"plate list nested 100 000 levels", "BlkList.xml", "<BlkList>" + nested(100000) + "</BlkList>"},
        {"plate list with 80 000 attributes on one element", "BlkList.xml",
         "<BlkList><Plate" + manyAttributes(80000) + "/></BlkList>"},
        {"plate list of a small entity expanded into a million elements", "BlkList.xml",
         "<!DOCTYPE BlkList [<!ENTITY p \"" + repeatedText("<Plate/>", 1000) + "\">]><BlkList>" +
             repeatedText("&p;", 999) + "</BlkList>"},
        {"settings of more than 1 MiB",
         "CDR_Setting.xml",
         "<Calder><OvraConv><General IsDebug=\"true\"/></OvraConv><!--" + std::string(1024 * 1024, 'x') +
             "--></Calder>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Uid = parent::uniqueUid("deep");
        install("<Calder/>");
        test::writeFile(m_Home.path() / "install/Setting" / c.file, c.content);
        auto area = prepare(validHeader());
        auto worker = startWorker(platform::currentProcessId());
        EXPECT_EQ(worker.wait(kReplyTimeout), 252);
        EXPECT_EQ(area->readStatus(), 0);
        EXPECT_FALSE(fs::exists(m_Objects.path() / ("OvraConExe_" + m_Uid)));
    }
}

// Names in the object directory that somebody else planted: the worker must
// refuse them as it refuses missing objects, and write into nothing.
TEST_F(HostileSetup, APlantedObjectNameEndsTheWorkerWith254AndIsNotWritten) {
    struct Case {
        const char* what;
        const char* prefix;  // the object of the job it takes the place of
        std::function<void(const fs::path& name, const fs::path& victim)> plantIt;
        bool needsRoot;
    };
    // A link to a file that exists, whose bytes must stay, or to one that
    // does not, which must not be made.
    const auto link = [](const fs::path& name, const fs::path& victim) {
        fs::remove(name);
        fs::create_symlink(victim, name);
    };
    const auto fifo = [](const fs::path& name, const fs::path&) {
        fs::remove(name);
        ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    };
    const auto regular = [](const fs::path& name, const fs::path&) { test::writeFile(name, "not a FIFO"); };
    const auto foreign = [](const fs::path& name, const fs::path&) {
        if (!fs::exists(name)) {
            ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
        }
        ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
    };
    const auto dangling = [](const fs::path& name, const fs::path& victim) {
        fs::remove(name);
        fs::create_symlink(victim.string() + ".new", name);
    };
    const Case cases[] = {
        {"lock as a link to the victim", "OvraConv_", link, false},
        {"lock as a link to a file to be made", "OvraConv_", dangling, false},
        {"mapping as a link to the victim", "OvraConvMem_", link, false},
        {"mapping as a FIFO", "OvraConvMem_", fifo, false},
        {"end event as a link to the victim", "OvraConExe_", link, false},
        {"end event as a regular file", "OvraConExe_", regular, false},
        {"lock of another user", "OvraConv_", foreign, true},
        {"mapping of another user", "OvraConvMem_", foreign, true},
        {"end event of another user", "OvraConExe_", foreign, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            continue;  // only root can give a file away
        }
        m_Uid = parent::uniqueUid("plant");
        auto area = prepare(validHeader());
        const fs::path victim = m_Home.path() / "victim";
        std::string victimBytes = test::readFile(m_Objects.path() / ("OvraConvMem_" + m_Uid));
        test::writeFile(victim, victimBytes);
        c.plantIt(m_Objects.path() / (c.prefix + m_Uid), victim);
        auto worker = startWorker(platform::currentProcessId());
        EXPECT_EQ(worker.wait(kReplyTimeout), 254);
        EXPECT_EQ(test::readFile(victim), victimBytes) << "the worker wrote into the victim";
        EXPECT_FALSE(fs::exists(victim.string() + ".new")) << "the worker made a file through a link";
        EXPECT_EQ(area->readStatus(), 0) << "the worker wrote into the job area";
    }
}

// A second worker for a job whose worker lives must not answer any request.
TEST_F(HostileSetup, ASecondWorkerForTheSameJobEndsWith254BeforeItWrites) {
    installWithLog();
    auto area = prepare(validHeader());
    auto first = startWorker(platform::currentProcessId());
    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
    area->writeStatus(0);
    auto second = startWorker(platform::currentProcessId());
    EXPECT_EQ(second.wait(kReplyTimeout), 254);
    EXPECT_EQ(area->readStatus(), 0) << "the second worker wrote its set-up reply";
    EXPECT_NE(logText().find("Error\t" + std::to_string(second.id()) +
                                             "\tanother worker serves job " + m_Uid + " already\n"),
              std::string::npos);

    // The first one serves the job alone, and the FIFO it made stays for it.
    ASSERT_EQ(area->request(eCarryOverLine, kReplyTimeout), eCarryOverLineDone);
    EXPECT_TRUE(fs::exists(m_Objects.path() / ("OvraConExe_" + m_Uid)));
    area->writeStatus(eEnd);
    EXPECT_EQ(first.wait(kReplyTimeout), 0);

    // Once it has ended, a new worker may take the job over.
    auto next = startWorker(platform::currentProcessId());
    EXPECT_EQ(area->waitForChange(eEnd, kReplyTimeout), eReady);
    area->writeStatus(eEnd);
    EXPECT_EQ(next.wait(kReplyTimeout), 0);
}

bool procLinkIsDevNull(pid_t pid, int fd) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error) == "/dev/null";
}

// Signals ignored by a process, from /proc.
unsigned long long ignoredSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) == 0) {
            return std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return 0;
}

// Started with its standard descriptors closed, the worker must not let the
// first files it opens take their place (a message to standard output would
// then land in the job area), and a pipe nobody reads must not kill it.
TEST_F(HostileSetup, ClosedStandardDescriptorsPointAtTheNullDevice) {
    auto area = prepare(validHeader());
    auto worker = parent::startProcess(test::workerPath(), {std::to_string(platform::currentProcessId()), m_Uid},
                                                   {.closeStandardStreams = true});
    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
    for (int fd = 0; fd <= 2; ++fd) {
        EXPECT_TRUE(procLinkIsDevNull(worker.id(), fd)) << "descriptor " << fd;
    }
    const unsigned long long ignored = ignoredSignals(worker.id());
    EXPECT_NE(ignored & (1ULL << (SIGPIPE - 1)), 0u) << "SIGPIPE is not ignored";
    EXPECT_NE(ignored & (1ULL << (SIGXFSZ - 1)), 0u) << "SIGXFSZ is not ignored";
    ASSERT_EQ(area->request(eCarryOverLine, kReplyTimeout), eCarryOverLineDone);
    area->writeStatus(eEnd);
    EXPECT_EQ(worker.wait(kReplyTimeout), 0);
}

// Sets a limit of this process, and so of the children it starts, for the
// lifetime of the object.
class ScopedLimit {
public:
    ScopedLimit(int resource, rlim_t value) : m_Resource(resource) {
        ::getrlimit(m_Resource, &m_Old);
        rlimit limit = m_Old;
        limit.rlim_cur = value;
        m_Applied = ::setrlimit(m_Resource, &limit) == 0;
    }
    ~ScopedLimit() { ::setrlimit(m_Resource, &m_Old); }
    // False when the hard limit is below the value.
    bool applied() const { return m_Applied; }

private:
    int m_Resource;
    rlimit m_Old{};
    bool m_Applied = false;
};

// A log that has reached the file-size limit loses its entries; the job goes on.
TEST_F(HostileSetup, ALogAtTheFileSizeLimitDropsEntriesAndTheJobGoesOn) {
    installWithLog();
    const std::string full(8192, 'x');
    test::writeFile(logFile(), full);
    auto area = prepare(validHeader());
    std::optional<ChildProcess> worker;
    {
        ScopedLimit limit(RLIMIT_FSIZE, full.size());
        worker.emplace(startWorker(platform::currentProcessId()));
    }
    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
    ASSERT_EQ(area->request(eCarryOverLine, kReplyTimeout), eCarryOverLineDone);
    area->writeStatus(eEnd);
    EXPECT_EQ(worker->wait(kReplyTimeout), 0);
    EXPECT_EQ(logText(), full);
}

// A worker that cannot start its parent watch (no room for another thread,
// as under a small RLIMIT_AS or RLIMIT_NPROC) sets up, answers eReady and
// serves no request: it ends with 0, and says why on its standard output
// and in the log, which is what the parent guide tells a parent to look
// for.
TEST_F(HostileSetup, AWorkerWithoutRoomForItsWatchSaysWhyAndEndsWith0) {
#if defined(OVRA_TEST_SANITIZED)
    GTEST_SKIP() << "a sanitizer's own memory does not fit under such a limit";
#endif
    installWithLog();
    auto area = prepare(validHeader());
    const std::string said = (m_Home.path() / "worker.out").string();
    std::optional<ChildProcess> worker;
    {
        // Each new thread asks for a stack of a tebibyte; the address space
        // holds half of that. The main thread's stack is made at the start.
        ScopedLimit stack(RLIMIT_STACK, rlim_t{1} << 40);
        ScopedLimit space(RLIMIT_AS, rlim_t{1} << 39);
        if (!stack.applied() || !space.applied()) {
            GTEST_SKIP() << "the hard limits of this process are below these";
        }
        worker.emplace(parent::startProcess(test::workerPath(), {std::to_string(platform::currentProcessId()), m_Uid},
                                            {.standardOutputFile = said}));
    }
    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);
    EXPECT_EQ(worker->wait(kReplyTimeout), 0);
    area->writeStatus(eCarryOverLine);
    EXPECT_EQ(area->readStatus(), eCarryOverLine);
    const std::string text = test::readFile(said);
    EXPECT_NE(text.find("serves no request of job " + m_Uid + ": no parent watch, its thread cannot be started: "),
              std::string::npos)
        << text;
    EXPECT_NE(logText().find("Error\t" + std::to_string(worker->id()) +
                             "\tno parent watch, so no request is served: its thread cannot be started: "),
              std::string::npos)
        << logText();
}

}  // namespace
}  // namespace ovra
