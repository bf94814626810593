// The C interface: a whole job gives the records of the C++ job it wraps,
// and every failure gives its error code and a message, never an exception.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ovraconv/Job.h"
#include "ovraconv/parent.h"
#include "parent/ParentJob.h"
#include "platform/Environment.h"
#include "tests/parent/ParentTestSupport.h"
#include "tests/support/TestEnvironment.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;

// Frees through ovc_job_free, so a Handle owns its job and a test that leaves early at an ASSERT
// still gives the handle back. unique_ptr does not call it for an empty Handle.
struct HandleDeleter {
    void operator()(OvcJob* job) const { ovc_job_free(job); }
};
using Handle = std::unique_ptr<OvcJob, HandleDeleter>;

// The helpers hand out owning Handles, and the tests pass job.get() to the C calls, which take no
// ownership except ovc_job_free.
class CInterface : public test::ParentLibraryTest {
protected:
    Handle newJob() {
        Handle job(ovc_job_new());
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns a Handle. After a failure the test therefore goes on
        // with an empty Handle.
        EXPECT_NE(job, nullptr);
        return job;
    }

    // A created job with its worker started; checks each step.
    Handle startedJob(const OvcJobHeader& header) {
        Handle job = newJob();
        // The area size 0 makes no demand of its own; a size that is given but too small for the
        // header, such as the 100 in the failure table, is refused.
        EXPECT_EQ(ovc_job_create(job.get(), &header, 0), OVC_OK) << ovc_job_error(job.get());
        EXPECT_EQ(ovc_job_start_worker(job.get(), test::workerPath().c_str()), OVC_OK) << ovc_job_error(job.get());
        return job;
    }
};

std::vector<std::uint8_t> lineSet(const OvcJobHeader& header, std::int64_t line) {
    std::vector<std::uint8_t> lines(static_cast<std::size_t>(header.m_PlateCount * header.m_LineLength));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(line) * 3) % 256);
    }
    return lines;
}

// The same page through both interfaces gives the same records, pass for pass.
TEST_F(CInterface, AWholeJobGivesTheRecordsOfTheCppJob) {
    // Without an installed mode the worker's records are all zero, as the private folder test in
    // JobTest.cpp shows, and the comparison at the end would then hold for two blank results.
    installModeThree();
    const OvcJobHeader header = test::pageHeader(40, 60, 2);
    std::vector<std::uint8_t> fromC;
    {
        // The Handle belongs to this block, so the C job is freed before the C++ job below is
        // made.
        Handle job = startedJob(header);
        std::int32_t passes = 0;
        ASSERT_EQ(ovc_job_pass_count(job.get(), &passes), OVC_OK);
        std::vector<std::uint8_t> output(static_cast<std::size_t>(header.m_OutputSize));
        for (std::int32_t pass = 0; pass < passes; ++pass) {
            OvcBand band{};
            ASSERT_EQ(ovc_job_carry_over(job.get(), &band), OVC_OK) << ovc_job_error(job.get());
            // A pass can have nothing to store; it skips this loop but is still converted and
            // read, so both sides gather one output per pass.
            for (std::int64_t i = 0; i < band.lines_to_store; ++i) {
                const auto lines = lineSet(header, band.first_line + i);
                // Neither 0 nor 1, so a call that returns OVC_OK without writing its answer fails
                // the check below.
                int full = -1;
                ASSERT_EQ(ovc_job_store_line_set(job.get(), lines.data(), lines.size(), &full), OVC_OK);
                // Only the last store of a band reports it full: with three lines to store the
                // answers are 0, 0 and 1.
                EXPECT_EQ(full, i + 1 == band.lines_to_store ? 1 : 0);
            }
            ASSERT_EQ(ovc_job_convert(job.get()), OVC_OK);
            ASSERT_EQ(ovc_job_read_output(job.get(), output.data(), output.size()), OVC_OK);
            // The buffer is used again for the next pass, so its bytes are appended here before
            // they are overwritten.
            fromC.insert(fromC.end(), output.begin(), output.end());
        }
        int status = -1;
        ASSERT_EQ(ovc_job_end(job.get(), OVC_END_BY_EVENT, &status), OVC_OK) << ovc_job_error(job.get());
        EXPECT_EQ(status, 0);
        EXPECT_STREQ(ovc_job_error(job.get()), "");
    }
    std::vector<std::uint8_t> fromCpp;
    {
        // The same steps with the same line contents. Here a failure comes as an exception, which
        // ends the test, so no codes are checked.
        ovraconv::Job job(header);
        job.startWorker(test::workerPath());
        for (int pass = 0; pass < job.passCount(); ++pass) {
            const ovraconv::Band band = job.carryOver();
            for (std::int64_t i = 0; i < band.linesToStore; ++i) {
                job.storeLineSet(lineSet(header, band.firstLine + i));
            }
            job.convert();
            const auto output = job.output();
            fromCpp.insert(fromCpp.end(), output.begin(), output.end());
        }
        job.end();
    }
    // Vectors compare by length first, so a missing or extra pass fails as surely as a differing
    // byte.
    EXPECT_EQ(fromC, fromCpp);
    // Both jobs have gone out of scope by now, so a name still there was left behind by one of
    // them.
    EXPECT_EQ(objectFiles(), 0);
}

// Every failure: its code, a message that says what happened, and the
// handle still usable for ovc_job_free.
TEST_F(CInterface, EveryFailureGivesItsCodeAndAMessage) {
    const OvcJobHeader good = test::pageHeader(16, 40, 1);
    // `call` returns the code of its last step only; the codes of the set-up calls before it are
    // dropped. The lambdas leave their fixture argument unused and reach m_Home and standInWorker
    // through the captured `this`.
    struct Case {
        const char* what;
        std::function<int(CInterface&, OvcJob*)> call;
        int code;
        const char* message;  // a part of the message
    };
    const Case cases[] = {
        {"NULL header", [](auto&, OvcJob* j) { return ovc_job_create(j, nullptr, 0); }, OVC_ERR_ARGUMENT, "NULL"},
        {"a header refused",
         [&](auto&, OvcJob* j) {
             // A copy, so that `good` stays valid for the rows after this one. The offset counts
             // from the start of the data region, where plate 0's line lies, so 0 puts the output
             // on top of it.
             OvcJobHeader h = good;
             h.m_OutputOffset = 0;
             return ovc_job_create(j, &h, 0);
         },
         OVC_ERR_ARGUMENT, "overlaps"},
        {"an area too small", [&](auto&, OvcJob* j) { return ovc_job_create(j, &good, 100); }, OVC_ERR_ARGUMENT,
         "smaller"},
        {"created twice",
         [&](auto&, OvcJob* j) {
             ovc_job_create(j, &good, 0);
             return ovc_job_create(j, &good, 0);
         },
         OVC_ERR_ORDER, "already"},
        {"start before create", [](auto&, OvcJob* j) { return ovc_job_start_worker(j, "/bin/true"); }, OVC_ERR_ORDER,
         "ovc_job_create"},
        {"no such worker program",
         [&](auto&, OvcJob* j) {
             // The job must exist first, or the start would be refused with OVC_ERR_ORDER as in
             // the row above and never get to the program's path.
             ovc_job_create(j, &good, 0);
             return ovc_job_start_worker(j, "/nonexistent/OvraConvExe");
         },
         OVC_ERR_SYSTEM, "/nonexistent/OvraConvExe"},
        {"no worker to be found",
         [&](auto&, OvcJob* j) {
             // A NULL program makes the start look at OVRACONV_WORKER and then along the PATH.
             // Both are changed here, so that a worker installed on the machine running the test
             // cannot be found.
             const test::EnvironmentValue path("PATH", m_Home.str());
             const test::EnvironmentValue worker("OVRACONV_WORKER", std::nullopt);
             ovc_job_create(j, &good, 0);
             return ovc_job_start_worker(j, nullptr);
         },
         OVC_ERR_NO_WORKER, "PATH"},
        {"eAllocError",
         [&](auto&, OvcJob* j) {
             OvcJobHeader h = good;
             // Zero passes the checks of ovc_job_create, which refuse only a negative or too large
             // band buffer; it is the worker that answers eAllocError, so the failure comes from
             // the start.
             h.m_BandBufferSize = 0;
             ovc_job_create(j, &h, 0);
             return ovc_job_start_worker(j, test::workerPath().c_str());
         },
         OVC_ERR_ALLOC, "eAllocError"},
        {"a worker that never answers",
         [&](auto&, OvcJob* j) {
             // Set before the start, whose wait it bounds; the same figure has to appear in the
             // message.
             ovc_job_set_timeout(j, 300);
             ovc_job_create(j, &good, 0);
             return ovc_job_start_worker(j, standInWorker("silentWorker").c_str());
         },
         OVC_ERR_TIMEOUT, "300 ms"},
        {"a call after the end",
         [&](auto&, OvcJob* j) {
             ovc_job_create(j, &good, 0);
             ovc_job_start_worker(j, test::workerPath().c_str());
             ovc_job_end(j, OVC_END_BY_EVENT, nullptr);
             return ovc_job_convert(j);
         },
         OVC_ERR_ORDER, "ended"},
        {"carry over before the worker",
         [&](auto&, OvcJob* j) {
             OvcBand band;
             ovc_job_create(j, &good, 0);
             return ovc_job_carry_over(j, &band);
         },
         OVC_ERR_ORDER, "before the worker"},
        {"a line set of the wrong size",
         [&](auto&, OvcJob* j) {
             OvcBand band;
             // The header asks for 16 bytes, one plate of 16 pixels. The size is checked before
             // the band's need for lines, so the code is the argument error even on a pass with
             // nothing to store.
             const std::uint8_t lines[3] = {};
             ovc_job_create(j, &good, 0);
             ovc_job_start_worker(j, test::workerPath().c_str());
             ovc_job_carry_over(j, &band);
             return ovc_job_store_line_set(j, lines, sizeof lines, nullptr);
         },
         OVC_ERR_ARGUMENT, "line set"},
        {"NULL lines", [&](auto&, OvcJob* j) { return ovc_job_store_line_set(j, nullptr, 16, nullptr); },
         OVC_ERR_ARGUMENT, "NULL"},
        {"more output than the area holds",
         [&](auto&, OvcJob* j) {
             // One byte more than the output region. An area created with size 0 ends where that
             // region ends, so this single byte already lies outside it.
             std::vector<std::uint8_t> buffer(static_cast<std::size_t>(good.m_OutputSize) + 1);
             ovc_job_create(j, &good, 0);
             ovc_job_start_worker(j, test::workerPath().c_str());
             return ovc_job_read_output(j, buffer.data(), buffer.size());
         },
         OVC_ERR_ARGUMENT, "outside the job area"},
        {"an unknown way to end",
         [&](auto&, OvcJob* j) {
             ovc_job_create(j, &good, 0);
             // No worker has been started, yet the unknown value is what gets reported.
             return ovc_job_end(j, 7, nullptr);
         },
         OVC_ERR_ARGUMENT, "OVC_END_BY_REQUEST"},
        {"a time-out of 0", [](auto&, OvcJob* j) { return ovc_job_set_timeout(j, 0); }, OVC_ERR_ARGUMENT, "0 ms"},
        {"a private folder after create",
         [&](auto&, OvcJob* j) {
             // Creating the job makes its names in a folder, so the choice of folder comes too
             // late afterwards.
             ovc_job_create(j, &good, 0);
             return ovc_job_use_private_folder(j);
         },
         OVC_ERR_ORDER, "before ovc_job_create"},
        {"NULL place for the pass count", [](auto&, OvcJob* j) { return ovc_job_pass_count(j, nullptr); },
         OVC_ERR_ARGUMENT, "NULL"},
        {"an area above the limit set",
         [&](auto&, OvcJob* j) {
             // One byte below what the header needs, the tightest limit that must still refuse it.
             // The limit has to be set first, as the next row shows.
             ovc_job_set_area_limit(j, ovraconv::jobAreaSize(good) - 1);
             return ovc_job_create(j, &good, 0);
         },
         OVC_ERR_ARGUMENT, "limit"},
        {"a limit after create",
         [&](auto&, OvcJob* j) {
             ovc_job_create(j, &good, 0);
             return ovc_job_set_area_limit(j, 1 << 20);
         },
         OVC_ERR_ORDER, "before ovc_job_create"},
        // Not a failure: no byte asked for, no place to put it.
        {"no byte of output into NULL",
         [&](auto&, OvcJob* j) {
             ovc_job_create(j, &good, 0);
             ovc_job_start_worker(j, test::workerPath().c_str());
             return ovc_job_read_output(j, nullptr, 0);
         },
         OVC_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Uid = parent::uniqueUid("c");
        Handle job = newJob();
        const int code = c.call(*this, job.get());
        // ovc_error_name gives NULL for a value that is no error code, so the failure text needs a
        // substitute.
        EXPECT_EQ(code, c.code) << (ovc_error_name(code) != nullptr ? ovc_error_name(code) : "no error code");
        const std::string message = ovc_job_error(job.get());
        // An empty expected part is found in any message, so the row that expects OVC_OK is judged
        // by its code alone.
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // Freed by hand, because the Handle would otherwise live to the end of the loop body and
        // its names would still be counted below.
        job.reset();
        EXPECT_EQ(objectFiles(), 0);
    }
}

#if !defined(_WIN32)
// A job area can be cut short only where it is a file.
TEST_F(CInterface, AWorkerThatDiesGivesItsExitStatus) {
    const OvcJobHeader header = test::pageHeader(16, 40, 1);
    Handle job = startedJob(header);
    // The conversion finds the job area cut short, and the worker ends with 254.
    std::filesystem::resize_file(m_Objects.path() / ("OvraConvMem_" + std::string(ovc_job_uid(job.get()))), 40);
    OvcBand band;
    // The carry-over still succeeds on the shortened area; the failure belongs to the conversion.
    ASSERT_EQ(ovc_job_carry_over(job.get(), &band), OVC_OK);
    EXPECT_EQ(ovc_job_convert(job.get()), OVC_ERR_WORKER_ENDED);
    EXPECT_NE(std::string(ovc_job_error(job.get())).find("exit status 254"), std::string::npos)
        << ovc_job_error(job.get());
    // The code is now OVC_ERR_ORDER, since the job can take no further step, while the message
    // keeps the first cause.
    EXPECT_EQ(ovc_job_carry_over(job.get(), &band), OVC_ERR_ORDER);
    EXPECT_NE(std::string(ovc_job_error(job.get())).find("exit status 254"), std::string::npos)
        << "a later call does not name the failure: " << ovc_job_error(job.get());
}
#endif

// Runs a whole job on `handle` (created already) with its worker; OVC_OK or
// the first failure's code.
int runWholeJob(OvcJob* handle, const OvcJobHeader& header, int how) {
    // `code` holds the first failure, and each later step runs only while it is OVC_OK. If a store
    // fails, both loops stop, the conversion, reading and end are skipped, and that code is
    // returned; the caller still frees the handle.
    int code = ovc_job_start_worker(handle, test::workerPath().c_str());
    std::int32_t passes = 0;
    code = code != OVC_OK ? code : ovc_job_pass_count(handle, &passes);
    std::vector<std::uint8_t> output(static_cast<std::size_t>(header.m_OutputSize));
    for (std::int32_t pass = 0; code == OVC_OK && pass < passes; ++pass) {
        OvcBand band{};
        code = ovc_job_carry_over(handle, &band);
        for (std::int64_t i = 0; code == OVC_OK && i < band.lines_to_store; ++i) {
            const auto lines = lineSet(header, band.first_line + i);
            code = ovc_job_store_line_set(handle, lines.data(), lines.size(), nullptr);
        }
        code = code != OVC_OK ? code : ovc_job_convert(handle);
        code = code != OVC_OK ? code : ovc_job_read_output(handle, output.data(), output.size());
    }
    int status = -1;
    code = code != OVC_OK ? code : ovc_job_end(handle, how, &status);
    // Every call went well but the worker ended with a status other than 0: -1 is no error code of
    // the interface, so it cannot be taken for one.
    return code == OVC_OK && status != 0 ? -1 : code;
}

// Handles with private folders of their own, freed in either order: each
// job keeps its names in its own folder, the end by event of the job still
// running works after the other handle has gone, and no variable of the
// process changes, so a later job is made as before.
TEST_F(CInterface, PrivateFoldersOfTwoHandlesAreEachTheirJobsOwn) {
    const OvcJobHeader header = test::pageHeader(16, 40, 1);
    for (const bool firstGoesFirst : {true, false}) {
        SCOPED_TRACE(firstGoesFirst ? "the first handle goes first" : "the second handle goes first");
        Handle jobs[2] = {newJob(), newJob()};
        for (Handle& job : jobs) {
            ASSERT_EQ(ovc_job_use_private_folder(job.get()), OVC_OK) << ovc_job_error(job.get());
            ASSERT_EQ(ovc_job_create(job.get(), &header, 0), OVC_OK) << ovc_job_error(job.get());
            ASSERT_EQ(ovc_job_start_worker(job.get(), test::workerPath().c_str()), OVC_OK) << ovc_job_error(job.get());
        }
        EXPECT_EQ(platform::environmentVariable("OVRACONV_OBJECT_DIR"), m_Objects.str());
        Handle& gone = jobs[firstGoesFirst ? 0 : 1];
        Handle& kept = jobs[firstGoesFirst ? 1 : 0];
        // Frees a job whose worker is still running, together with its private folder; the other
        // job must not notice.
        gone.reset();
        OvcBand band{};
        EXPECT_EQ(ovc_job_carry_over(kept.get(), &band), OVC_OK) << ovc_job_error(kept.get());
        int status = -1;
        EXPECT_EQ(ovc_job_end(kept.get(), OVC_END_BY_EVENT, &status), OVC_OK) << ovc_job_error(kept.get());
        EXPECT_EQ(status, 0);
        kept.reset();
        EXPECT_EQ(platform::environmentVariable("OVRACONV_OBJECT_DIR"), m_Objects.str());
        // This handle asks for no private folder, so its names go into the process's own folder.
        // It is freed at the end of each round, before the count after the loop.
        Handle later = newJob();
        EXPECT_EQ(ovc_job_create(later.get(), &header, 0), OVC_OK) << ovc_job_error(later.get());
    }
    EXPECT_EQ(objectFiles(), 0) << objectFileNames();
}

// Several jobs of one process at once, each on a thread of its own and in a
// folder of its own, as a print server runs them.
TEST_F(CInterface, JobsOnThreadsOfTheirOwnInFoldersOfTheirOwn) {
    installModeThree();
    const OvcJobHeader header = test::pageHeader(40, 60, 2);
    constexpr int kJobs = 4;
    int codes[kJobs] = {};
    std::string errors[kJobs];
    std::vector<std::thread> threads;
    for (int j = 0; j < kJobs; ++j) {
        // `j` is captured by value because the loop changes it while the threads run. Each thread
        // writes only its own elements of `codes` and `errors`, so no lock is needed.
        threads.emplace_back([&, j] {
            // Not checked here: a NULL handle makes the next call return OVC_ERR_ARGUMENT, the
            // steps after it are skipped, and ovc_job_free accepts NULL.
            OvcJob* job = ovc_job_new();
            codes[j] = ovc_job_use_private_folder(job);
            codes[j] = codes[j] != OVC_OK ? codes[j] : ovc_job_create(job, &header, 0);
            // Jobs 1 and 3 end by event, jobs 0 and 2 by request, so both ways run side by side.
            codes[j] = codes[j] != OVC_OK ? codes[j] : runWholeJob(job, header, j % 2 ? OVC_END_BY_EVENT : OVC_END_BY_REQUEST);
            // Copied into a string before the handle is freed, for the main thread to print.
            errors[j] = ovc_job_error(job);
            ovc_job_free(job);
        });
    }
    for (std::thread& thread : threads) {
        // The results may be read only after the join, and destroying a thread not yet joined
        // would end the program.
        thread.join();
    }
    for (int j = 0; j < kJobs; ++j) {
        EXPECT_EQ(codes[j], OVC_OK) << "job " << j << ": " << errors[j];
    }
    EXPECT_EQ(platform::environmentVariable("OVRACONV_OBJECT_DIR"), m_Objects.str());
    EXPECT_EQ(objectFiles(), 0) << objectFileNames();
}

// Every call that returns a code must answer a NULL handle with OVC_ERR_ARGUMENT, even the start,
// which also gets no program here and must not go looking for one.
TEST(CInterfaceHandle, NullHandles) {
    OvcBand band;
    std::int32_t count = 0;
    const OvcJobHeader header{};
    const std::uint8_t byte = 0;
    std::uint8_t out = 0;
    const int codes[] = {
        ovc_job_set_timeout(nullptr, 10),
        ovc_job_set_area_limit(nullptr, 10),
        ovc_job_use_private_folder(nullptr),
        ovc_job_create(nullptr, &header, 0),
        ovc_job_start_worker(nullptr, nullptr),
        ovc_job_pass_count(nullptr, &count),
        ovc_job_carry_over(nullptr, &band),
        ovc_job_store_line_set(nullptr, &byte, 1, nullptr),
        ovc_job_convert(nullptr),
        ovc_job_read_output(nullptr, &out, 1),
        ovc_job_end(nullptr, OVC_END_BY_REQUEST, nullptr),
    };
    for (const int code : codes) {
        EXPECT_EQ(code, OVC_ERR_ARGUMENT);
    }
    // A caller can print this text without testing the handle first, so it is neither NULL nor
    // empty.
    EXPECT_NE(std::string(ovc_job_error(nullptr)), "");
    EXPECT_STREQ(ovc_job_uid(nullptr), "");
    ovc_job_free(nullptr);
}

TEST(CInterfaceNames, StatusAndErrorNames) {
    EXPECT_STREQ(ovc_status_name(OVC_eReady), "eReady");
    EXPECT_STREQ(ovc_status_name(OVC_eFullSetScrLine), "eFullSetScrLine");
    // A value that is no status has no name, and the caller must test for NULL before printing;
    // ovc_error_name keeps the same rule below.
    EXPECT_EQ(ovc_status_name(2), nullptr);
    EXPECT_STREQ(ovc_error_name(OVC_ERR_TIMEOUT), "OVC_ERR_TIMEOUT");
    EXPECT_EQ(ovc_error_name(-1), nullptr);
}

}  // namespace
}  // namespace ovra
