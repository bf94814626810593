// The public C++ parent library against real worker processes: whole jobs
// whose every store the worker's replies confirm, the band plan against the
// carry-over's figures, every way a job fails, and the pieces a parent of
// its own needs (a private folder, the worker on the PATH, the lock held).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ovraconv/Job.h"
#include "ovraconv/JobFolder.h"
#include "parent/ParentJob.h"
#include "platform/Environment.h"
#include "platform/Memory.h"
#include "platform/ChildProcess.h"
#include "platform/Process.h"
#include "tests/support/ChildBody.h"
#include "tests/parent/ParentTestSupport.h"
#include "tests/support/TestEnvironment.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;
using ovraconv::Band;
using ovraconv::BandPlan;
using ovraconv::ErrorCode;
using ovraconv::Job;
using ovraconv::JobOptions;
using test::PageGeometry;
using test::pageHeader;

ErrorCode codeOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const ovraconv::Error& e) {
        EXPECT_NE(std::string(e.what()), "");
        return e.code();
    }
    ADD_FAILURE() << "no error";
    return ErrorCode{};
}

class ParentJobTest : public test::ParentLibraryTest {
protected:
    JobOptions options(std::chrono::milliseconds timeout = test::kReplyTimeout) {
        JobOptions o;
        o.uid = m_Uid;
        o.replyTimeout = timeout;
        return o;
    }

    // The passes of a started job, every line set of the page inked; the
    // records of every pass, one after the other.
    static std::vector<std::uint8_t> inkedJobRecords(Job& job) {
        const ovraconv::JobHeader& header = job.header();
        std::vector<std::uint8_t> lines(static_cast<std::size_t>(header.m_PlateCount * header.m_LineLength));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            lines[i] = static_cast<std::uint8_t>(i * 11);
        }
        std::vector<std::uint8_t> all;
        for (int pass = 0; pass < job.passCount(); ++pass) {
            const Band band = job.carryOver();
            for (std::int64_t i = 0; i < band.linesToStore; ++i) {
                job.storeLineSet(lines);
            }
            job.convert();
            const auto output = job.output();
            all.insert(all.end(), output.begin(), output.end());
        }
        return all;
    }

    // Runs a whole job of one blank plate, `width` pixels wide, storing
    // exactly what the plan says: the worker's replies must agree with it
    // at every store. Returns the bands of every pass.
    std::vector<Band> runPlannedJob(const ovraconv::JobHeader& header) {
        Job job(header, options());
        job.startWorker(test::workerPath());
        const std::vector<std::uint8_t> lines(static_cast<std::size_t>(header.m_LineLength), 0);
        std::vector<Band> bands;
        for (int pass = 0; pass < job.passCount(); ++pass) {
            bands.push_back(job.carryOver());
            const Band& band = bands.back();
            for (std::int64_t i = 0; i < band.linesToStore; ++i) {
                const bool full = job.storeLineSet(lines);
                if (full != (i + 1 == band.linesToStore)) {
                    ADD_FAILURE() << "pass " << pass << ": band complete " << full << " after store " << i + 1
                                  << " of " << band.linesToStore;
                    return bands;
                }
            }
            job.convert();
        }
        job.end();
        return bands;
    }
};

// The worker's own replies check the plan: eFullSetScrLine comes exactly at
// the last store the plan asked for, on every pass of each geometry.
TEST_F(ParentJobTest, BandPlanAgreesWithTheWorkerOnEveryPass) {
    struct Case {
        const char* what;
        int height;
        PageGeometry geometry;
    };
    const Case cases[] = {
        {"600000 preset, a page lower than the head", 90, {600000, 2, 1, 529, -2116}},
        {"600000, step 300: the band slides and keeps lines", 2000, {600000, 2, 1, 300, -1200}},
        {"900000 preset", 1500, {900000, 2, 1, 565, -3390}},
        {"1200000 preset", 700, {1200000, 2, 1, 577, -4616}},
        {"1500000 preset, one scan line", 1, {1500000, 2, 1, 601, -6010}},
        {"nozzle pitch 2: a head of 2656 lines", 3000, {600000, 1, 2, 1000, -4000}},
        {"a step of one head height keeps no line", 3000, {600000, 2, 1, 1328, -5312}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Uid = parent::uniqueUid("plan");
        const auto header = pageHeader(8, c.height, 1, c.geometry);
        const std::vector<Band> bands = runPlannedJob(header);
        ASSERT_EQ(static_cast<int>(bands.size()), ovraconv::passCount(header));
        // Every scan line of the page is stored once, in order; only the
        // blank lines past its end may come again.
        std::int64_t next = 0;
        for (const Band& band : bands) {
            if (band.linesToStore > 0) {
                if (next < c.height) {
                    EXPECT_EQ(band.firstLine, next) << "pass " << band.pass;
                } else {
                    EXPECT_GE(band.firstLine, c.height) << "pass " << band.pass;
                }
                next = band.firstLine + band.linesToStore;
            }
        }
        EXPECT_GE(next, c.height);
        EXPECT_EQ(objectFiles(), 0) << "the job left names behind: " << objectFileNames();
    }
}

// The carry-over's worked figures for 600000, step 300, pitch 1 and a page
// of 2000 lines: the band of pass 0 holds 128 lines, pass 4 a whole head,
// pass 5 starts at 300 and keeps 1028 lines, pass 8 starts at 1200 and keeps
// the 800 lines up to the page's end.
TEST(BandPlan, CarryOverFigures) {
    const auto header = pageHeader(8, 2000, 1, {600000, 2, 1, 300, -1200});
    struct Expected {
        int pass;
        std::int64_t start, firstLine, linesToStore;
    };
    const Expected expected[] = {
        {0, 0, 0, 128}, {1, 0, 128, 300}, {4, 0, 1028, 300}, {5, 300, 1328, 300}, {8, 1200, 2000, 528},
    };
    BandPlan plan(header);
    std::vector<Band> bands;
    for (int pass = 0; pass <= 8; ++pass) {
        bands.push_back(plan.next());
    }
    for (const Expected& e : expected) {
        SCOPED_TRACE("pass " + std::to_string(e.pass));
        const Band& band = bands[static_cast<std::size_t>(e.pass)];
        EXPECT_EQ(band.pass, e.pass);
        EXPECT_EQ(band.start, e.start);
        EXPECT_EQ(band.firstLine, e.firstLine);
        EXPECT_EQ(band.linesToStore, e.linesToStore);
    }
    EXPECT_EQ(ovraconv::passCount(header), 4 + 7);
}

// A header that would have the worker read or write outside the job area
// is refused before anything is made.
TEST_F(ParentJobTest, HeadersTheWorkerCannotServeAreRefused) {
    const auto good = pageHeader(16, 40, 2);
    struct Case {
        const char* what;
        std::function<void(ovraconv::JobHeader&, JobOptions&)> spoil;
    };
    const Case cases[] = {
        {"no pixel per line", [](auto& h, auto&) { h.m_LineLength = 0; }},
        {"fifteen plates", [](auto& h, auto&) { h.m_PlateCount = 15; }},
        {"negative plates", [](auto& h, auto&) { h.m_PlateCount = -1; }},
        {"output over the data region", [](auto& h, auto&) { h.m_OutputOffset = 16; }},
        {"output of 4 GiB", [](auto& h, auto&) { h.m_OutputSize = std::uint64_t{1} << 32; }},
        {"negative band buffer", [](auto& h, auto&) { h.m_BandBufferSize = -1; }},
        {"band buffer of 4 GiB", [](auto& h, auto&) { h.m_BandBufferSize = std::int64_t{1} << 32; }},
        {"last plate past the output", [](auto& h, auto&) { h.m_OutputSize = h.m_PlateStride - 1; }},
        {"area smaller than the header says", [](auto& h, auto& o) { o.areaSize = ovraconv::jobAreaSize(h) - 1; }},
        {"an area above the limit the parent set", [](auto& h, auto& o) { o.areaLimit = ovraconv::jobAreaSize(h) - 1; }},
        {"an area above the memory the machine has",
         [](auto&, auto& o) {
             // Far more than any machine that runs the tests has available.
             o.areaSize = static_cast<std::size_t>(std::min<std::uint64_t>(
                 platform::availableMemory().value_or(0) + (std::uint64_t{1} << 30), SIZE_MAX));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto header = good;
        auto o = options();
        c.spoil(header, o);
        EXPECT_EQ(codeOf([&] { Job job(header, o); }), ErrorCode::eArgument);
        EXPECT_EQ(objectFiles(), 0);
    }
}

// Each way a started job can fail, with the error it gives, and what holds
// after it: later calls name the failure, and the job's names go with it.
TEST_F(ParentJobTest, FailuresOfAStartedJob) {
    struct Case {
        const char* what;
        std::function<void(ParentJobTest&, Job&)> step;
        ErrorCode code;
    };
    const Case cases[] = {
        {"the worker is killed",
         [](auto&, Job& job) {
             job.worker().kill();
             job.carryOver();
         },
         ErrorCode::eWorkerEnded},
        {"a line set of the wrong size",
         [](auto&, Job& job) {
             job.carryOver();
             job.storeLineSet(std::vector<std::uint8_t>(3));
         },
         ErrorCode::eArgument},
        {"a store on a pass whose band lies above the page",
         [](auto&, Job& job) {
             job.carryOver();  // pass 0 of the preset: nothing to store
             job.storeLineSet(std::vector<std::uint8_t>(2 * 16, 0));
         },
         ErrorCode::eOrder},
        {"a store after the band is complete",
         [](auto&, Job& job) {
             Band band = job.carryOver();
             for (; band.linesToStore == 0; band = job.carryOver()) {
                 job.convert();
             }
             const std::vector<std::uint8_t> lines(2 * 16, 0);
             while (!job.storeLineSet(lines)) {
             }
             job.storeLineSet(lines);
         },
         ErrorCode::eOrder},
        {"the worker is started twice", [](auto&, Job& job) { job.startWorker(test::workerPath()); },
         ErrorCode::eOrder},
        {"a call after the end",
         [](auto&, Job& job) {
             job.end(ovraconv::EndBy::eEvent);
             job.convert();
         },
         ErrorCode::eOrder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Uid = parent::uniqueUid("fail");
        {
            Job job(pageHeader(16, 40, 2), options());
            job.startWorker(test::workerPath());
            EXPECT_EQ(codeOf([&] { c.step(*this, job); }), c.code);
        }
        EXPECT_EQ(objectFiles(), 0);
    }
}

TEST_F(ParentJobTest, AfterAFailureEveryCallNamesIt) {
    Job job(pageHeader(16, 40, 1), options());
    job.startWorker(test::workerPath());
    job.worker().kill();
    EXPECT_EQ(codeOf([&] { job.convert(); }), ErrorCode::eWorkerEnded);
    const auto status = job.worker().wait(0ms);
    ASSERT_TRUE(status);
    try {
        job.carryOver();
        ADD_FAILURE() << "a call after the failure went through";
    } catch (const ovraconv::Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::eOrder);
        // "exit status 137 (killed by signal 9)" on Linux
        EXPECT_NE(std::string(e.what()).find(ovraconv::describeExitStatus(*status)), std::string::npos) << e.what();
    }
}

// Failures of the worker's start and set-up: no such program, a worker that
// never answers, one that answers wrongly, a header the worker refuses
// (eAllocError; the job then ends the worker itself).
TEST_F(ParentJobTest, FailuresOfTheWorkerStart) {
    struct Case {
        const char* what;
        std::function<std::string()> program;
        std::int64_t bandBufferSize;
        ErrorCode code;
    };
    const std::int64_t usual = pageHeader(16, 40, 1).m_BandBufferSize;
    const Case cases[] = {
        {"no such program", [this] { return (m_Home.path() / "missing").string(); }, usual,
         ErrorCode::eSystem},
        {"a worker that never answers", [this] { return standInWorker("silentWorker"); }, usual,
         ErrorCode::eTimeout},
        {"a worker that answers a carry-over wrongly", [this] { return standInWorker("wrongReplyWorker"); },
         usual, ErrorCode::eReply},
        {"band buffers of no byte", [] { return test::workerPath(); }, 0, ErrorCode::eAllocError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Uid = parent::uniqueUid("start");
        auto header = pageHeader(16, 40, 1);
        header.m_BandBufferSize = c.bandBufferSize;
        const bool silent = c.code == ErrorCode::eTimeout;
        Job job(header, options(silent ? 300ms : test::kReplyTimeout));
        EXPECT_EQ(codeOf([&] {
                      job.startWorker(c.program());
                      job.carryOver();
                  }),
                  c.code);
        if (c.code == ErrorCode::eAllocError) {
            EXPECT_EQ(job.worker().wait(0ms), 0) << "the worker was not ended after eAllocError";
            EXPECT_EQ(objectFiles(), 0);
        }
    }
    EXPECT_EQ(objectFiles(), 0);
}

// A worker that says eReady and then waits, or ends at once.
OVRA_CHILD_BODY(readyThenSilent) {
    test::StandInJobArea job(arguments);
    job.reply(ovraconv::eReady);
    job.idle();
}

OVRA_CHILD_BODY(readyThenEnds) {
    test::StandInJobArea job(arguments);
    job.reply(ovraconv::eReady);
    return 0;
}

// The job's lock kept by another process: while the worker lives the step
// fails at the job's time-out; once the worker has ended (a process it left
// behind keeps the lock) it fails as the worker's end, at once.
TEST_F(ParentJobTest, ALockKeptByAnotherProcessFailsTheStepAtTheTimeOutOrAtTheWorkersEnd) {
    struct Case {
        const char* body;
        ErrorCode code;
        const char* message;
    };
    const Case cases[] = {
        {"readyThenSilent", ErrorCode::eTimeout, "was kept by another process"},
        {"readyThenEnds", ErrorCode::eWorkerEnded, "kept by a process it left behind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        m_Uid = parent::uniqueUid("kept");
        // The time-out is what a silent worker's case takes; the other case
        // fails its code when it waits for it.
        Job job(pageHeader(16, 40, 1), options(c.code == ErrorCode::eTimeout ? 300ms : std::chrono::milliseconds(60000)));
        job.startWorker(standInWorker(c.body));
        if (c.code == ErrorCode::eWorkerEnded) {
            ASSERT_EQ(job.worker().wait(test::kWaitLimit), 0);
        }
        test::Signal taken;
        test::Signal release;
        platform::ChildProcess other =
            test::startChild("keepsTheLockLeftBehind", {job.uid(), taken.name(), release.name()});
        ASSERT_TRUE(taken.wait());
        try {
            job.carryOver();
            ADD_FAILURE() << "the carry-over went through a kept lock";
        } catch (const ovraconv::Error& e) {
            EXPECT_EQ(e.code(), c.code) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        release.raise();
        EXPECT_EQ(other.wait(test::kWaitLimit), 0);
    }
}

TEST_F(ParentJobTest, AWorkerWithoutItsJobAreaEndsWith254) {
    auto worker = ovraconv::Worker::start(test::workerPath(), parent::uniqueUid("nojob"));
    const auto status = worker.wait(test::kReplyTimeout);
    ASSERT_EQ(status, test::exitStatus(test::kAttachFailed));
    EXPECT_NE(ovraconv::describeExitStatus(*status).find("mapping"), std::string::npos);
}

// Both ways to end a job end the worker with 0 and leave no name behind;
// the records read on the way are the same.
TEST_F(ParentJobTest, EndByRequestOrByEvent) {
    installModeThree();
    std::vector<std::vector<std::uint8_t>> outputs;
    for (const auto how : {ovraconv::EndBy::eRequest, ovraconv::EndBy::eEvent}) {
        m_Uid = parent::uniqueUid("end");
        const auto header = pageHeader(24, 30, 2);
        Job job(header, options());
        job.startWorker(test::workerPath());
        const std::vector<std::uint8_t> all = inkedJobRecords(job);
        job.end(how);
        EXPECT_EQ(job.worker().wait(0ms), 0);
        EXPECT_EQ(objectFiles(), 0);
        outputs.push_back(all);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_NE(std::count(outputs[0].begin(), outputs[0].end(), 0), static_cast<long>(outputs[0].size()))
        << "mode 3 prints the page's ink";
}

// A scan line or a piece of the output region is copied only where it lies
// wholly inside the job area, at every edge. The area of 72 + 20 bytes lies
// in one page, whose bytes past the area are mapped all the same: a bound
// not checked shows as no fault, only as a copy that should not be.
TEST_F(ParentJobTest, LinesAndOutputAreCopiedOnlyWhereTheyFitTheArea) {
    parent::JobArea area(m_Uid, ovraconv::kDataRegionOffset + 20);
    struct Line {
        int plate;
        std::size_t bytes;
        bool fits;
    };
    const Line lines[] = {
        {0, 8, true}, {1, 8, true}, {2, 8, false}, {-1, 8, false}, {0, 20, true}, {0, 21, false},
        {1, 10, true}, {2, 10, false}, {0, 0, true},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE("plate " + std::to_string(l.plate) + ", " + std::to_string(l.bytes) + " bytes");
        const std::vector<std::uint8_t> line(l.bytes, 7);
        if (l.fits) {
            EXPECT_NO_THROW(area.writeLine(l.plate, line));
        } else {
            EXPECT_EQ(codeOf([&] { area.writeLine(l.plate, line); }), ErrorCode::eArgument);
        }
    }
    struct Output {
        std::uint32_t offset;  // m_OutputOffset
        std::size_t bytes;
        bool fits;
    };
    const Output outputs[] = {
        {0, 20, true}, {0, 21, false}, {20, 0, true}, {19, 1, true}, {20, 1, false},
        {21, 0, false}, {28, 4, false}, {UINT32_MAX, 1, false},
    };
    for (const Output& o : outputs) {
        SCOPED_TRACE("offset " + std::to_string(o.offset) + ", " + std::to_string(o.bytes) + " bytes");
        ovraconv::JobHeader header{};
        header.m_OutputOffset = o.offset;
        area.writeHeader(header);
        if (o.fits) {
            EXPECT_EQ(area.readOutput(o.bytes).size(), o.bytes);
        } else {
            EXPECT_EQ(codeOf([&] { area.readOutput(o.bytes); }), ErrorCode::eArgument);
        }
    }
}

// What the word held before the wait counts, even for a wait of no time at
// all: once the worker is seen to have ended, the job looks at the word once
// more this way, so that a reply written just before the end is not lost.
TEST_F(ParentJobTest, AChangeMadeBeforeTheWaitIsSeenByAWaitOfNoTime) {
    parent::JobArea area(m_Uid, 4096);
    area.writeStatus(ovraconv::eCarryOverLineDone);
    EXPECT_EQ(area.waitForChange(ovraconv::eCarryOverLine, 0ms), ovraconv::eCarryOverLineDone);
    EXPECT_EQ(area.waitForChange(ovraconv::eCarryOverLineDone, 0ms), std::nullopt);
}

// A hold counts once however it moves, and writes made inside it only
// count their takes.
TEST_F(ParentJobTest, LockHoldGivesTheLockBackOnce) {
    parent::JobArea area(m_Uid, 4096);
    {
        ovraconv::LockHold outer = area.hold();
        EXPECT_EQ(area.lock().depth(), 1);
        area.writeLine(0, std::vector<std::uint8_t>(8, 1));
        EXPECT_EQ(area.lock().depth(), 1);
        ovraconv::LockHold moved = std::move(outer);
        EXPECT_EQ(area.lock().depth(), 1);
        moved.release();
        EXPECT_EQ(area.lock().depth(), 0);
    }
    EXPECT_EQ(area.lock().depth(), 0);
}

#if defined(_WIN32)
// Kernel objects and the registry are the session's own: a private folder
// has nothing to take, and the environment stays as it is.
TEST_F(ParentJobTest, JobFolderChangesNothingOnWindows) {
    const auto before = platform::environmentVariable("OVRACONV_OBJECT_DIR");
    const ovraconv::JobFolder folder;
    EXPECT_TRUE(folder.path().empty());
    EXPECT_EQ(platform::environmentVariable("OVRACONV_OBJECT_DIR"), before);
}
#else
// A private folder changes no variable of the process. A job made in it
// keeps its names there and its worker finds them there, whatever the
// process's own folder is; that worker reads an empty registry of the
// folder's, unless the process has chosen one.
TEST_F(ParentJobTest, AJobInAFolderOfItsOwnChangesNoVariableOfTheProcess) {
    installModeThree();
    const std::string installed = platform::environmentVariable("OVRACONV_REGISTRY_ROOT").value();
    struct Case {
        const char* what;
        std::optional<std::string> registry;
        bool printed;  // the worker read the installation
    };
    const Case cases[] = {
        {"no registry root", std::nullopt, false},
        {"an empty registry root", std::string(), false},
        {"the registry of an installation", installed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::EnvironmentValue registry("OVRACONV_REGISTRY_ROOT", c.registry);
        std::string path;
        {
            const ovraconv::JobFolder folder;
            path = folder.path();
            ASSERT_FALSE(path.empty());
            struct stat info {};
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            EXPECT_EQ(folder.registryRoot(), c.printed ? std::string() : path + "/registry");
            EXPECT_EQ(platform::environmentVariable("OVRACONV_OBJECT_DIR"), m_Objects.str());
            EXPECT_EQ(platform::environmentVariable("OVRACONV_REGISTRY_ROOT"), c.registry);

            m_Uid = parent::uniqueUid("folder");
            JobOptions o = options();
            o.folder = &folder;
            Job job(pageHeader(24, 30, 1), o);
            EXPECT_EQ(job.area().objectFolder(), path);
            EXPECT_TRUE(std::filesystem::exists(path + "/OvraConvMem_" + job.uid()));
            EXPECT_EQ(objectFiles(), 0) << "a name in the process's own folder: " << objectFileNames();
            job.startWorker(test::workerPath());
            const std::vector<std::uint8_t> records = inkedJobRecords(job);
            job.end();
            EXPECT_EQ(std::count(records.begin(), records.end(), 0) != static_cast<long>(records.size()), c.printed);
            EXPECT_FALSE(std::filesystem::exists(path + "/OvraConvMem_" + job.uid()));
        }
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(platform::environmentVariable("OVRACONV_OBJECT_DIR"), m_Objects.str());
    }
}
#endif

// As an installed parent finds the worker.
TEST_F(ParentJobTest, FindWorker) {
    const auto bin = m_Home.path() / "bin";
    const auto notExecutable = m_Home.path() / "data-only";
#if defined(_WIN32)
    // A program is a file named .exe; the one without is only data.
    const std::string program = "OvraConvExe.exe";
    const char separator = ';';
#else
    const std::string program = "OvraConvExe";
    const char separator = ':';
#endif
    test::writeFile(bin / program, "#!/bin/sh\n");
    std::filesystem::permissions(bin / program, std::filesystem::perms::owner_all);
    test::writeFile(notExecutable / "OvraConvExe", "not a program");
    const std::string path = notExecutable.string() + separator + bin.string();
    struct Case {
        const char* what;
        std::optional<std::string> worker;
        std::string path;
        std::optional<std::string> found;  // nothing: eNoWorker
    };
    const Case cases[] = {
        {"OVRACONV_WORKER names it", std::string("/opt/w/OvraConvExe"), path, std::string("/opt/w/OvraConvExe")},
        {"the first executable one on the PATH", std::nullopt, path, (bin / program).string()},
        {"an empty OVRACONV_WORKER is not set", std::string(), path, (bin / program).string()},
        {"none on the PATH", std::nullopt, notExecutable.string(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::EnvironmentValue worker("OVRACONV_WORKER", c.worker);
        test::EnvironmentValue searchPath("PATH", c.path);
        if (c.found) {
            EXPECT_EQ(ovraconv::findWorker(), *c.found);
        } else {
            EXPECT_EQ(codeOf([] { ovraconv::findWorker(); }), ErrorCode::eNoWorker);
        }
    }
}

}  // namespace
}  // namespace ovra
