// The head job on the job driver, with a real worker: a document's pages
// one after another through one worker into one heads.bin; a page the head
// cannot take, a cancelled job, a worker that cannot start.

#include "tools/ovraconv-printer/HeadJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/ovraconv-printer/JobPlace.h"
#include "tools/ovraconv-printer/NozzleCheck.h"
#include "tests/support/TestEnvironment.h"

namespace ovra::printer {
namespace {

namespace fs = std::filesystem;

// These tests take a head job through its whole course: spec() describes it, startHeadJob begins
// it, print() feeds it pages as beginPage, one putLine per row and endPage, and finish() gives the
// summary or throws. A page that cannot be taken fails in beginPage, while a missing worker or the
// cancellation shows up in finish(). The output folder is looked at afterwards, for its files or
// for being empty. The last two tests need no job: they check the folder names chosen for a job
// and the rows of the nozzle check.
class HeadJobs : public ::testing::Test {
protected:
    // Also makes the output folder inside the test's temporary directory. Tests change the
    // returned spec before they start the job.
    HeadJobSpec spec(ColourMode colour) {
        HeadJobSpec s;
        s.settings.colour = colour;
        s.settings.dpi = 150;
        s.settings.resolution = 600000;
        s.settings.halftone = job::Halftone::None;
        s.document = "test";
        s.format = "test";
        s.outputFolder = dir.path() / "job";
        fs::create_directory(s.outputFolder);
        s.worker = ovra::test::workerPath();
        return s;
    }
    // `pages` pages of `width` x `height`, each row's ink its row number.
    static void print(HeadJob& job, int pages, int width, int height, int plates) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
        // Every plate points at the same row, so all plates get equal ink. The pointers stay valid
        // because the row is refilled in place and never resized.
        std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(plates), row.data());
        for (int p = 0; p < pages; ++p) {
            job.beginPage(width, height);
            for (int y = 0; y < height; ++y) {
                // The level starts over every 256 rows: row 255 has 255, row 256 has 0 and row 300
                // has 44.
                std::fill(row.begin(), row.end(), static_cast<std::uint8_t>(y % 256));
                job.putLine(rows);
            }
            job.endPage();
        }
    }
    ovra::test::TempDir dir;
};

TEST_F(HeadJobs, PrintsADocumentsPagesOneAfterAnotherThroughOneWorker) {
    auto job = startHeadJob(spec(ColourMode::Monochrome));
    print(*job, 2, 300, 400, 1);
    const HeadJobSummary summary = job->finish();
    EXPECT_EQ(summary.pages, 2);
    // Two pages of 400 lines are counted as one run of 800.
    EXPECT_EQ(summary.height, 800);
    EXPECT_EQ(summary.width, 300);
    ASSERT_EQ(summary.coverage.size(), 1U);
    EXPECT_EQ(summary.coverage[0].gaps, 0);
    // Together with no gaps, this means that the dots printed once are as many as the dots with
    // ink.
    EXPECT_EQ(summary.coverage[0].once, summary.coverage[0].inked);
    for (const char* name : {"heads.bin", "job.json", "preview.png", "plates.png", "passes.png"}) {
        EXPECT_TRUE(fs::is_regular_file(dir.path() / "job" / name)) << name;
    }
    EXPECT_EQ(fs::file_size(dir.path() / "job" / "heads.bin"), summary.headBytes);
}

// The process's peak resident memory, in bytes.
std::uint64_t peakMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // The line gives the figure in kB after the six characters of "VmHWM:". stoull skips
            // the blanks before the number and stops at the unit.
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

TEST_F(HeadJobs, ADocumentsPagesWaitOnDiskNotInMemory) {
    // 96 MB of ink levels before the document ends; the job takes its band
    // and its pictures' buffers, whatever the document's length.
    HeadJobSpec s = spec(ColourMode::Monochrome);
    s.settings.dpi = 360;  // a page as wide as 4000 pixels, a roll of 24000 lines
    s.settings.resolution = 1500000;
    // The scratch folder is the one that holds the job folder, so after the job "job" must be the
    // only entry in it.
    s.scratchFolder = dir.path();
    auto job = startHeadJob(s);
    // The peak does not sink when memory is freed, so the difference taken later is only what the
    // job adds above the highest use so far.
    const std::uint64_t before = peakMemory();
    // 3 pages x 8000 lines x 4000 pixels are 96,000,000 bytes at one byte a pixel. The limit
    // below, 64 << 20, is 67,108,864 bytes, so a job that held all pages in memory would exceed
    // it.
    print(*job, 3, 4000, 8000, 1);
    const HeadJobSummary summary = job->finish();
    EXPECT_EQ(summary.height, 24000);
    EXPECT_EQ(summary.coverage[0].gaps, 0);
    // Two thirds of the pages: the job's band, rebuild and pictures come to
    // some 40 MB, more under the sanitizers, which keep freed blocks.
    EXPECT_LT(peakMemory() - before, std::uint64_t{64} << 20) << (peakMemory() - before);
    // The pages' file had no name and is gone.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "job");
    }
}

TEST_F(HeadJobs, AScratchFolderThatCannotTakeThePagesFailsTheJobNamingIt) {
    HeadJobSpec s = spec(ColourMode::Monochrome);
    // This folder is never made. Starting the job still succeeds; the error comes with the first
    // page.
    s.scratchFolder = dir.path() / "gone";
    auto job = startHeadJob(s);
    try {
        job->beginPage(10, 10);
        FAIL() << "a page began without room to keep it";
    } catch (const PrintFailed& e) {
        EXPECT_NE(std::string(e.what()).find("cannot keep the document's pages in " + s.scratchFolder.string()),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(HeadJobs, RefusesAPageWiderThanTheHeadBeforeAnyLine) {
    auto job = startHeadJob(spec(ColourMode::Colour));
    try {
        // One pixel too many for 150 dpi, which must be the resolution set in spec().
        job->beginPage(widestPage(150) + 1, 10);
        FAIL() << "a page wider than the head began";
    } catch (const PrintFailed& e) {
        EXPECT_NE(std::string(e.what()).find("at most 13 in"), std::string::npos) << e.what();
    }
}

TEST_F(HeadJobs, ACancelledJobEndsAtOnceAndLeavesNoFile) {
    // Declared before the job, as the callback holds a reference to it. It is atomic so that the
    // callback may be called from more than one thread. The callback first answers true on call
    // 406 and on every call after that.
    std::atomic<int> asked{0};
    HeadJobSpec s = spec(ColourMode::Monochrome);
    // Cancelled once the worker has been asked about a few times.
    s.cancelled = [&asked] { return ++asked > 400 + 5; };
    auto job = startHeadJob(s);
    // Must get through without a cancellation, since only finish() is expected to throw; the
    // callback's threshold therefore lies above the page's 400 lines.
    print(*job, 1, 200, 400, 1);
    EXPECT_THROW(job->finish(), PrintCancelled);
    EXPECT_TRUE(fs::is_empty(dir.path() / "job"));
}

TEST_F(HeadJobs, AWorkerThatCannotRunFailsTheJobWithAMessage) {
    HeadJobSpec s = spec(ColourMode::Monochrome);
    s.worker = dir.path() / "no-worker";
    auto job = startHeadJob(s);
    // The pages are taken although the worker does not exist; its absence is reported by finish().
    print(*job, 1, 50, 50, 1);
    try {
        job->finish();
        FAIL() << "a job without a worker printed";
    } catch (const PrintFailed& e) {
        EXPECT_NE(std::string(e.what()).find("no worker program"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(dir.path() / "job"));
}

TEST(JobPlace, IsNamedByTheJobsNumberInTheDevicesFolderOrThePrinters) {
    const struct {
        const char* uri;
        const char* final;
    } cases[] = {
        {"folder:///srv/print", "/srv/print/job-00007"},
        {"folder:///srv/a/../print/", "/srv/print/job-00007"},
        {"folder://relative/print", "/state/jobs/printer-3/job-00007"},
        {"socket://printer.example:9100", "/state/jobs/printer-3/job-00007"},
    };
    for (const auto& c : cases) {
        const JobPlace place = placeOfJob(c.uri, "/state/jobs", 3, 7);
        // Both sides are normalised as text, without touching the disk, so "/srv/a/../print/" may
        // come back either resolved or as it was written.
        EXPECT_EQ(place.final.lexically_normal(), fs::path(c.final).lexically_normal()) << c.uri;
        // With both in one folder, a rename from the partial name to the final one would not have
        // to cross file systems.
        EXPECT_EQ(place.partial.parent_path(), place.final.parent_path()) << c.uri;
        EXPECT_EQ(place.partial.filename(), ".job-00007.partial") << c.uri;
    }
}

TEST(NozzleCheck, EveryScanLineOfTheHeadHasOneDashInEachInk) {
    const int dpi = 150;
    const NozzleCheckSize size = nozzleCheckSize(dpi);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(size.width) * 3);
    std::vector<int> dashes(4, 0);
    // No dash starts at column -1, so the first dash of each ink passes the comparison below.
    std::vector<int> lastStart(4, -1);
    for (int y = 0; y < size.height; ++y) {
        nozzleCheckRow(dpi, y, row.data());
        int start = -1;
        int runs = 0;
        int ink = -1;
        for (int x = 0; x < size.width; ++x) {
            const std::uint8_t* p = &row[static_cast<std::size_t>(x) * 3];
            const bool inked = p[0] != 255 || p[1] != 255 || p[2] != 255;
            // The test for x > 0 comes first, so that column 0 does not read in front of the row;
            // a dash may begin there.
            const bool before = x > 0 && (row[static_cast<std::size_t>(x - 1) * 3] != 255 ||
                                          row[static_cast<std::size_t>(x - 1) * 3 + 1] != 255 ||
                                          row[static_cast<std::size_t>(x - 1) * 3 + 2] != 255);
            // A dash is counted where ink follows white or the row's edge. Two dashes that touch
            // would count as one.
            if (inked && !before) {
                ++runs;
                start = x;
                // The dash's first pixel tells its ink by the channel that is 0: red gives 0,
                // green 1, and the rest 2. All three at 0 give 3, which has to be asked first
                // because black would otherwise pass as ink 0.
                ink = p[0] == 0 && p[1] == 0 && p[2] == 0 ? 3 : p[0] == 0 ? 0 : p[1] == 0 ? 1 : 2;
            }
        }
        ASSERT_LE(runs, 1) << "row " << y;
        // Rows without a dash are allowed and leave lastStart as it is, so a dash is compared with
        // the one before it in the same ink, however many rows lie between.
        if (runs == 1) {
            EXPECT_NE(start, lastStart[static_cast<std::size_t>(ink)]) << "row " << y << " repeats the dash before";
            lastStart[static_cast<std::size_t>(ink)] = start;
            ++dashes[static_cast<std::size_t>(ink)];
        }
    }
    // With at most one dash a row, the four inks take up 4 x 1328 = 5312 different rows.
    EXPECT_EQ(dashes, (std::vector<int>{1328, 1328, 1328, 1328}));
}

}  // namespace
}  // namespace ovra::printer
