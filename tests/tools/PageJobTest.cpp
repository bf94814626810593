// The job core with a real worker: a page handed over line by line must give
// the head data, coverage and pictures of the same page printed whole, however
// its lines come; a job can be cancelled at any moment and leaves nothing
// behind; jobs on several threads of one process do not meet.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ovraconv/JobArea.h"
#include "ovraconv/Worker.h"
#include "platform/Environment.h"
#include "platform/ObjectName.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "tests/support/TestEnvironment.h"
#include "tests/tools/ToolRunner.h"
#include "tools/jobcore/JobSetUp.h"
#include "tools/jobcore/PageJob.h"
#include "tools/joblib/ByteSink.h"
#include "tools/joblib/Halftone.h"
#include "tools/joblib/ImageReader.h"
#include "tools/joblib/Pictures.h"
#include "tools/joblib/PngWriter.h"
#include "tools/joblib/PrintRebuild.h"

namespace ovra::job {
namespace {

using namespace std::chrono_literals;

// A CMYK page of tones, edges, lines and paper, different on every plate.
std::vector<GrayImage> tonePage(int width, int height, int plates, unsigned seed) {
    // The page is the same on each run for a given seed. mt19937's sequence is fixed by the C++
    // standard, and the code takes plain remainders, not a distribution, whose results may differ
    // between libraries.
    std::mt19937 random(seed);
    std::vector<GrayImage> page;
    for (int p = 0; p < plates; ++p) {
        GrayImage plate(width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // A ramp across the width, drifting down the page and shifted by 40 a plate. At
                // width 48, row 0, the last pixel is 47 * 255 / 47 = 255 on plate 0 and (255 + 40)
                // % 256 = 39 on plate 1. The max keeps a page one pixel wide from dividing by
                // zero.
                int v = (x * 255 / std::max(1, width - 1) + y / 7 + 40 * p) % 256;
                // Bands of 53 rows, one in four blank, at a different height on neighbouring
                // plates: plate 0 is blank in rows 0 to 52, plate 1 first in rows 159 to 211. The
                // next two lines come later and win, so diagonals and specks still cross the blank
                // bands.
                if ((y / 53 + p) % 4 == 0) v = 0;
                if ((x + 3 * y + p) % 29 == 0) v = 255;
                if (random() % 97 == 0) v = static_cast<int>(random() % 256);
                plate.at(x, y) = static_cast<std::uint8_t>(v);
            }
        }
        page.push_back(std::move(plate));
    }
    return page;
}

// What a job leaves, read back.
struct Printed {
    std::string heads;
    std::vector<PlateCoverage> coverage;
    std::string preview, plates, passes;
};

// To be called after finish(): the coverage comes from the report, the rest from the files in the
// job's folder.
Printed readOutputs(const fs::path& out, const JobReport& report) {
    return {test::readFile(out / "heads.bin"), report.coverage, test::readFile(out / "preview.png"),
            test::readFile(out / "plates.png"), test::readFile(out / "passes.png")};
}

std::string bytesOf(const MemorySink& sink) { return std::string(sink.bytes().begin(), sink.bytes().end()); }

class PageJobTest : public ::testing::Test {
protected:
    // Declared before the two environment settings, so it is destroyed after them and their
    // folders are still there when they go.
    test::TempDir m_Dir;
    // The job's named objects in a folder of the test's own, where they are
    // files; and a registry for the whole-page path's own worker.
    std::optional<test::ScopedEnv> m_Objects;
    std::optional<test::ScopedEnv> m_Registry;
    fs::path m_Install = m_Dir.path() / "install";

    void SetUp() override {
        // Where the platform gives no variable name, the setting stays empty, and objectsLeft()
        // uses that to tell that there is no folder to look in.
        if (const std::string_view variable = platform::objectFolderVariable(); !variable.empty()) {
            fs::create_directories(m_Dir.path() / "objects");
            m_Objects.emplace(std::string(variable), arg(m_Dir.path() / "objects"));
        }
        if (const std::string_view variable = platform::registryRootVariable(); !variable.empty()) {
            m_Registry.emplace(std::string(variable), arg(m_Dir.path() / "registry"));
        }
    }

    JobSettings settings(const std::string& out) const {
        JobSettings s;
        s.out = m_Dir.path() / out;
        s.worker = platform::pathFromUtf8(test::workerPath());
        return s;
    }

    // The job's own objects left in the object folder (the machine-wide
    // lock every worker opens stays).
    std::vector<std::string> objectsLeft() const {
        // Without an object folder there is nothing to list, and the empty result agrees with what
        // the tests expect.
        if (!m_Objects) return {};
        auto left = entriesOf(m_Dir.path() / "objects");
        left.erase(std::remove(left.begin(), left.end(), "OvraConv"), left.end());
        return left;
    }

    // The same job as the old driver ran it: every plate whole in memory,
    // halftoned whole, stored pass after pass from the images, the records
    // rebuilt into a print of the whole page and the pictures made from it.
    Printed wholePage(const JobReport& report, std::vector<GrayImage> plates, const std::vector<int>& modes,
                      Halftone halftone) {
        // The layout comes from the streamed job's own report, so both ways print with the same
        // geometry and a difference lies in the data.
        const JobHeader& h = report.layout.header;
        // One entry per plate, numbered from 0: modes 3, 0, 3, 0 give colour 0 mode 3, colour 1
        // mode 0, and so on. This and the install folder's registry value are written before the
        // worker is started.
        std::string list = "<BlkList>";
        for (std::size_t p = 0; p < modes.size(); ++p) {
            list += "<Plate color=\"" + std::to_string(p) + "\" mode=\"" + std::to_string(modes[p]) + "\"/>";
        }
        test::writeFile(m_Install / "Setting" / "BlkList.xml", list + "</BlkList>");
        test::writeFile(m_Install / "Setting" / "CDR_Setting.xml", "<Calder/>");
        auto key = platform::RegistryKey::createForWriting("HKEY_LOCAL_MACHINE", "SOFTWARE\\Calder");
        EXPECT_TRUE(key) << key.reason();
        // Kept so that the end of the function can put the value back, or remove it if there was
        // none.
        const auto earlier = key->queryText("InstallDir");
        EXPECT_TRUE(key->setText("InstallDir", m_Install.u16string()));
        if (halftone == Halftone::Diffuse) {
            // The plates were passed by value, so halftoning in place leaves the caller's page as
            // it was.
            for (GrayImage& plate : plates) diffuse(plate);
        }

        Printed printed;
        const std::string uid = ovraconv::uniqueJobId("whole");
        // The area is made and its header written before the worker starts; the worker is handed
        // the same id.
        ovraconv::JobArea area(uid, report.layout.mappingSize);
        area.writeHeader(h);
        ovraconv::Worker worker =
            ovraconv::Worker::start(test::workerPath(), platform::currentProcessId(), uid);
        // One step of the dialogue: sends a request and expects the given answer within ten
        // seconds. A wrong answer is recorded as a failure but does not stop the run.
        auto reply = [&](std::int32_t request, std::int32_t wanted) {
            EXPECT_EQ(area.request(request, 10s), wanted) << "request " << request;
        };
        EXPECT_EQ(area.waitForChange(0, 10s), ovraconv::eReady);
        WorkPool pool(2);
        std::vector<const GrayImage*> images;
        // These point into `plates`, which must not grow or move while they are in use.
        for (const GrayImage& p : plates) images.push_back(&p);
        PrintRebuild rebuild(h, images, pool);
        // Follows the band on this side of the dialogue: it says which page line comes next and
        // which answer the worker owes.
        BandTracker band(h);
        for (int pass = 0; pass < report.layout.passCount; ++pass) {
            reply(ovraconv::eCarryOverLine, ovraconv::eCarryOverLineDone);
            // The tracker carries over right after the worker has, at the start of each pass, so
            // that the two stay in step.
            band.carryOver(pass);
            // The count is taken once, at the start of the pass, and not asked again while lines
            // are stored.
            for (std::int64_t i = band.linesToStoreOnPage(); i > 0; --i) {
                // Asked before store() is called for this line, since store() moves the tracker
                // on.
                const int line = static_cast<int>(band.nextScanLine());
                for (std::size_t p = 0; p < plates.size(); ++p) {
                    // Each plate's copy of the line is in the area before the single store request
                    // that covers them.
                    area.writeLine(static_cast<int>(p), std::span<const std::uint8_t>(
                                                            plates[p].row(line), static_cast<std::size_t>(h.m_LineLength)));
                }
                // store() is evaluated first and picks the expected answer: a full set of lines,
                // or a wait for more.
                reply(ovraconv::eStoreScrLine, band.store() ? ovraconv::eFullSetScrLine : ovraconv::eWaitScrLine);
            }
            reply(ovraconv::eConvertAllPlate, ovraconv::eConvertAllPlateDone);
            // Read after the conversion is confirmed and before the next pass sends another
            // request. The passes are appended in order, as heads.bin is compared byte for byte.
            const std::vector<std::uint8_t> output = area.readOutput(h.m_OutputSize);
            printed.heads.append(output.begin(), output.end());
            rebuild.addPass(pass, output);
        }
        // The end status lets the worker leave by itself; the area is removed once it has exited
        // with code 0.
        area.writeStatus(ovraconv::eEnd);
        EXPECT_EQ(worker.wait(10s), 0);
        area.remove();
        if (earlier) {
            key->setText("InstallDir", *earlier);
        } else {
            key->removeValue("InstallDir");
        }

        printed.coverage = rebuild.coverage();
        std::vector<std::uint32_t> inks;
        for (const PlateReport& p : report.plates) inks.push_back(p.ink);
        // Inks and scale are taken from the report, so a case that leaves the scale unset is drawn
        // here with the one the job chose.
        const Pictures pictures(rebuild, inks, report.pictureScale, report.layout.passCount);
        MemorySink preview, platesPicture, passes;
        writePng(preview, pictures.previewFormat(), [&](int y, std::uint8_t* row) { pictures.previewRow(y, row); }, pool);
        writePng(platesPicture, pictures.platesFormat(), [&](int y, std::uint8_t* row) { pictures.platesRow(y, row); },
                 pool);
        writePng(passes, pictures.passesFormat(), [&](int y, std::uint8_t* row) { pictures.passesRow(y, row); }, pool);
        printed.preview = bytesOf(preview);
        printed.plates = bytesOf(platesPicture);
        printed.passes = bytesOf(passes);
        return printed;
    }
};

// How a producer hands the page's lines over.
enum class Handing { Lines, Samples, Blocks };

// Pushes the page until the job has its full height. The job's own line count drives the loop, so
// the three ways need no counter of their own, and the seed matters for Blocks alone.
void handOver(PageJob& job, const std::vector<GrayImage>& plates, Handing how, unsigned seed) {
    const int width = job.width();
    std::mt19937 random(seed);
    std::vector<const std::uint8_t*> rows(plates.size());
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * plates.size());
    while (job.linesPushed() < job.height()) {
        const int y = job.linesPushed();
        switch (how) {
            case Handing::Lines:
                for (std::size_t p = 0; p < plates.size(); ++p) rows[p] = plates[p].row(y);
                job.pushLine(rows);
                break;
            case Handing::Samples:
                // CMYK interleaved, as a raster line comes.
                for (int x = 0; x < width; ++x) {
                    for (std::size_t p = 0; p < plates.size(); ++p) {
                        // With four plates, pixel 2 of plate 1 goes to 2 * 4 + 1 = 9.
                        samples[static_cast<std::size_t>(x) * plates.size() + p] = plates[p].at(x, y);
                    }
                }
                job.pushSamples(samples);
                break;
            case Handing::Blocks: {
                // Blocks of any size, fewer lines written than the room has.
                LineRoom room = job.lineRoom(1 + static_cast<int>(random() % 200));
                // Between 1 and room.lines, taken from the room actually given and not from the
                // number asked for.
                const int lines = 1 + static_cast<int>(random() % static_cast<unsigned>(room.lines));
                for (int r = 0; r < lines; ++r) {
                    for (std::size_t p = 0; p < plates.size(); ++p) {
                        // Rows in the room lie `stride` bytes apart, while `width` bytes of each
                        // are filled.
                        std::memcpy(room.plates[p] + static_cast<std::size_t>(r) * room.stride, plates[p].row(y + r),
                                    static_cast<std::size_t>(width));
                    }
                }
                // Only the lines written are committed; the next round asks for room again from
                // the new line count.
                job.commitLines(lines);
                break;
            }
        }
    }
}

TEST_F(PageJobTest, AStreamedJobPrintsWhatTheWholePagePrints) {
    // Pages several times the lines the job holds at once, so that its
    // lines are dropped and their slots taken again many times over.
    const struct {
        const char* name;
        int width, height;
        Handing how;
        Halftone halftone;
        std::uint32_t resolution;
        std::optional<int> interleave, pitch, step;
        std::optional<int> scale;
        std::vector<int> modes;
    } cases[] = {
        {"preset, halftoned, line by line", 48, 5500, Handing::Lines, Halftone::Diffuse, 600000, {}, {}, {}, {}, {3}},
        {"samples, mixed modes, reduced by 3", 61, 6000, Handing::Samples, Halftone::None, 900000, {}, {}, {}, 3,
         {3, 0, 3, 0}},
        {"blocks, interleave 1, a step of its own", 40, 6000, Handing::Blocks, Halftone::Diffuse, 1200000, 1, {},
         400, {}, {3}},
        {"blocks, pitch 2, reduced by 7", 33, 8000, Handing::Blocks, Halftone::None, 1500000, {}, 2, 500, 7, {0}},
    };
    // Raised before use, so the cases run with seeds 12 to 15, for the page as well as for the
    // block sizes.
    unsigned seed = 11;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Interleaved CMYK samples need four plates; the other ways hand over three ink plates.
        const int plates = c.how == Handing::Samples ? 4 : 3;
        const std::vector<GrayImage> page = tonePage(c.width, c.height, plates, ++seed);
        JobSettings s = settings("out");
        s.resolution = c.resolution;
        s.interleave = c.interleave;
        s.nozzlePitch = c.pitch;
        s.passStep = c.step;
        s.previewScale = c.scale;
        s.halftone = c.halftone;
        s.modes = c.modes;
        PageShape shape;
        shape.width = c.width;
        shape.height = c.height;
        shape.samples = c.how == Handing::Samples ? SampleKind::Cmyk : SampleKind::InkLevel;
        shape.inkPlates = plates;
        PageJob job(s, shape);
        // The test's own precondition: if half the page fitted in the window, slots would hardly
        // be reused and a match would prove little.
        ASSERT_LT(job.plan().windowLines, c.height / 2) << "the job holds the page whole";
        handOver(job, page, c.how, seed);
        const JobReport report = job.finish();

        const Printed streamed = readOutputs(s.out, report);
        // A single mode stands for the whole page: {3} on three plates becomes {3, 3, 3}, while
        // {3, 0, 3, 0} is used as it is.
        std::vector<int> modes = c.modes.size() == 1 ? std::vector<int>(static_cast<std::size_t>(plates), c.modes[0])
                                                     : c.modes;
        const Printed whole = wholePage(report, page, modes, c.halftone);
        // Two empty results would compare equal, so the reference must hold data first.
        ASSERT_FALSE(whole.heads.empty());
        // Compared inside EXPECT_TRUE so that a mismatch does not print whole binary files.
        EXPECT_TRUE(streamed.heads == whole.heads) << "heads.bin differs";
        EXPECT_EQ(streamed.coverage, whole.coverage);
        EXPECT_TRUE(streamed.preview == whole.preview) << "preview.png differs";
        EXPECT_TRUE(streamed.plates == whole.plates) << "plates.png differs";
        EXPECT_TRUE(streamed.passes == whole.passes) << "passes.png differs";
        EXPECT_EQ(objectsLeft(), std::vector<std::string>{});
    }
}

TEST_F(PageJobTest, APageHandedOverWrongFailsNamingTheLinesItHad) {
    PageShape shape;
    shape.width = 20;
    shape.height = 700;
    shape.samples = SampleKind::Gray;
    shape.name = "job 7";
    const std::vector<std::uint8_t> line(20, 100);
    {
        // Each job lives in a block of its own and is destroyed before the folders and objects are
        // checked below.
        PageJob job(settings("short"), shape);
        for (int y = 0; y < 300; ++y) job.pushSamples(line);
        try {
            job.finish();
            ADD_FAILURE() << "a short page was finished";
        } catch (const JobFailed& e) {
            EXPECT_NE(std::string(e.what()).find("job 7: the page ends after 300 of its 700 lines"), std::string::npos)
                << e.what();
        }
        // The job has ended: nothing more goes in.
        EXPECT_THROW(job.pushSamples(line), std::runtime_error);
    }
    {
        PageJob job(settings("long"), shape);
        for (int y = 0; y < 700; ++y) job.pushSamples(line);
        // The 701st line of a 700-line page.
        EXPECT_THROW(job.pushSamples(line), JobFailed);
    }
    {
        PageJob job(settings("wrong"), shape);
        // A grey line here is 20 bytes, so 21 is a caller's mistake: invalid_argument, not
        // JobFailed. The same goes for two plate pointers on a page of one plate.
        EXPECT_THROW(job.pushSamples(std::vector<std::uint8_t>(21, 0)), std::invalid_argument);
        const std::uint8_t* two[2] = {line.data(), line.data()};
        EXPECT_THROW(job.pushLine(two), std::invalid_argument);
    }
    for (const char* out : {"short", "long", "wrong"}) {
        EXPECT_EQ(entriesOf(m_Dir.path() / out), std::vector<std::string>{}) << out;
    }
    EXPECT_EQ(objectsLeft(), std::vector<std::string>{});
}

TEST_F(PageJobTest, CancellingEndsTheJobAtOnceAndLeavesNothingBehind) {
    // An earlier run's outputs are in the folder; a cancelled job is given
    // up, not failed, and leaves them alone.
    const fs::path out = m_Dir.path() / "out";
    test::writeFile(out / "heads.bin", "earlier");
    PageShape shape;
    shape.width = 300;
    shape.height = 60000;
    shape.samples = SampleKind::Gray;
    for (const char* when : {"while the producer waits for room", "between two lines", "before any line"}) {
        SCOPED_TRACE(when);
        PageJob job(settings("out"), shape);
        const std::vector<std::uint8_t> line(300, 90);
        // Atomic because the producer counts while this thread reads.
        std::atomic<int> pushed{0};
        if (std::string(when) == "before any line") {
            job.cancel();
        } else if (std::string(when) == "between two lines") {
            for (int y = 0; y < 2000; ++y) job.pushSamples(line);
            job.cancel();
        }
        std::thread producer([&] {
            try {
                // The loop has no end of its own: the page is far longer than the window, and the
                // exception from cancel() is what stops it.
                for (;;) {
                    job.pushSamples(line);
                    ++pushed;
                }
            } catch (const JobCancelled&) {
            } catch (const std::exception& e) {
                // Caught here because an exception leaving a thread's function would end the whole
                // test program.
                ADD_FAILURE() << "not a cancellation: " << e.what();
            }
        });
        if (std::string(when) == "while the producer waits for room") {
            // The producer runs ahead of the worker until the job's lines
            // are all taken; then it waits for the job to drop some.
            while (pushed < job.plan().windowLines) std::this_thread::yield();
            job.cancel();
        }
        // Joined first, so that nobody is pushing when the line count is read and finish() is
        // called.
        producer.join();
        EXPECT_LT(job.linesPushed(), shape.height);
        EXPECT_THROW(job.finish(), JobCancelled);
    }
    EXPECT_EQ(test::readFile(out / "heads.bin"), "earlier");
    // Checks for partial files too: the earlier output must be the folder's sole entry.
    EXPECT_EQ(entriesOf(out), std::vector<std::string>{"heads.bin"});
    EXPECT_EQ(objectsLeft(), std::vector<std::string>{});
}

TEST_F(PageJobTest, JobsOnThreadsOfOneProcessEachHaveTheirOwnWorkerAndPlateList) {
    // The same page in mode 3 and in mode 0 at once, twice each: the wide
    // windows of mode 0 print pixels twice, so a worker that read another
    // job's plate list shows; and no job changes the process's environment.
    const std::vector<GrayImage> page = tonePage(50, 2500, 2, 3);
    const std::string registryBefore =
        platform::environmentVariable(std::string(platform::registryRootVariable())).value_or("");
    struct Run {
        int mode;
        std::string heads;
        std::vector<PlateCoverage> coverage;
        std::string error;
    };
    // Runs 0 and 2 share mode 3, runs 1 and 3 mode 0. Each thread writes to its own element and
    // the vector does not grow, so no lock is needed.
    std::vector<Run> runs = {{3, {}, {}, {}}, {0, {}, {}, {}}, {3, {}, {}, {}}, {0, {}, {}, {}}};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // `i` is captured by value; by reference, a thread could see the loop's later numbers.
        threads.emplace_back([&, i] {
            try {
                JobSettings s = settings("out" + std::to_string(i));
                s.modes = {runs[i].mode};
                PageShape shape;
                shape.width = 50;
                shape.height = 2500;
                shape.samples = SampleKind::InkLevel;
                shape.inkPlates = 2;
                PageJob job(s, shape);
                // The seed is the run's number, so two runs of the same mode are cut into
                // different blocks and must still print the same heads.
                handOver(job, page, Handing::Blocks, static_cast<unsigned>(i));
                runs[i].coverage = job.finish().coverage;
                runs[i].heads = test::readFile(s.out / "heads.bin");
            } catch (const std::exception& e) {
                // Carried back as text and checked after the join, on the main thread.
                runs[i].error = e.what();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const Run& run : runs) {
        ASSERT_EQ(run.error, "");
        ASSERT_EQ(run.coverage.size(), 2U);
        for (const PlateCoverage& c : run.coverage) {
            EXPECT_EQ(c.gaps, 0);
            if (run.mode == 3) {
                EXPECT_EQ(c.overlaps, 0);
            } else {
                EXPECT_GT(c.overlaps, 0);
            }
        }
    }
    EXPECT_TRUE(runs[0].heads == runs[2].heads);
    EXPECT_TRUE(runs[1].heads == runs[3].heads);
    // The two modes must differ, or the equal pairs above could not show a mixed-up plate list.
    EXPECT_FALSE(runs[0].heads == runs[1].heads);
    EXPECT_EQ(platform::environmentVariable(std::string(platform::registryRootVariable())).value_or(""),
              registryBefore);
    EXPECT_EQ(objectsLeft(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ovra::job
