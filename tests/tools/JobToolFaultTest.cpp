// ovraconv-job against what goes wrong in real use and what an attacker
// tries: refused options and images, concurrent runs into one folder,
// interruptions at every stage, pipes, links and FIFOs planted in the output
// folder, full file systems, and geometries that keep the head off the page.
//
// Workers that misbehave are this test program itself, given as --worker:
// the variable OVRATEST_CHILD_BODY makes it run one of the bodies below
// with the worker's command line (the parent's process id and the job's).

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/InputStream.h"
#include "platform/Interruption.h"
#include "platform/OutputFolder.h"
#include "platform/Process.h"
#include "tests/support/ChildBody.h"
#include "tests/support/TestEnvironment.h"
#include "tests/tools/PageFiles.h"
#include "tests/tools/PngFile.h"
#include "tests/tools/StandIn.h"
#include "tests/tools/ToolRunner.h"

namespace ovra::job {
namespace {

// The test's events a stand-in worker raises once it runs, and waits for
// to give up.
constexpr char kStartedVariable[] = "OVRATEST_STARTED";
constexpr char kReleaseVariable[] = "OVRATEST_RELEASE";

void markStarted() { raiseTestEvent(kStartedVariable); }

// Answers nothing: waits until it is killed, the tool has ended, or the test
// releases it.
OVRA_CHILD_BODY(hangingWorker) {
    markStarted();
    waitForTheToolOrEvent(arguments, kReleaseVariable);
    return 1;
}

OVRA_CHILD_BODY(failingWorker) {
    markStarted();
    return 1;
}

// The real worker, with its command line; having served the whole job, it
// interrupts its parent just before it ends.
OVRA_CHILD_BODY(lateInterruptingWorker) {
    auto worker = platform::ChildProcess::spawn(test::workerPath(), arguments, {.argumentsOnly = true});
    if (!worker) {
        return 125;
    }
    const int status = worker->wait(std::chrono::minutes(2)).value_or(124);
    platform::interruptProcess(std::stoi(arguments.at(0)), platform::interruptionNumbers().at(1));
    return status;
}

// Interruptions can be sent to another process here (on Windows they come
// only from the console).
bool canInterrupt() { return platform::interruptProcess(static_cast<std::int32_t>(platform::currentProcessId()), 0); }

class JobToolFault : public ::testing::Test {
protected:
    test::TempDir m_Dir;
    fs::path m_Out = m_Dir.path() / "out";
    StandInSignals m_Signals{m_Dir.path() / "signals"};
    test::Signal m_Started;
    test::Signal m_Release;

    void SetUp() override {
        PageSamples page{40, 30, 1, {}};
        for (int i = 0; i < 40 * 30; ++i) page.samples.push_back(static_cast<std::uint8_t>((i * 13) % 256));
        writePngFile(m_Dir.path() / "plate.png", 40, 30, PNG_COLOR_TYPE_GRAY, 8, page.samples);
        test::writeFile(m_Dir.path() / "plate.pgm", pnmText(page));
    }
    fs::path plate() const { return m_Dir.path() / "plate.png"; }
    std::vector<std::string> with(std::vector<std::string> args) const { return with(args, plate()); }
    std::vector<std::string> with(std::vector<std::string> args, const fs::path& page) const {
        std::vector<std::string> all = {"--plate", page.string()};
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"--out", m_Out.string(), "--quiet"});
        return all;
    }
    // This program as the worker, running the body `body`, which raises
    // m_Started once it runs and may wait for m_Release: the options and the
    // environment for it.
    std::vector<std::string> standIn(const char* body, RunSetting& setting) const {
        const auto env =
            m_Signals.environment(body, {{kStartedVariable, &m_Started}, {kReleaseVariable, &m_Release}});
        setting.env.insert(setting.env.end(), env.begin(), env.end());
        return {"--worker", platform::currentExecutablePath()};
    }
    bool started() const { return m_Started.wait(); }
    // The output folder holds none of the job's files, nor their temporaries.
    void expectNoOutputs() const {
        for (const auto& name : entriesOf(m_Out)) {
            ADD_FAILURE() << "left in the output folder: " << name;
        }
    }
};

TEST_F(JobToolFault, RefusalsEndWithAMessageAndStatus2BeforeAnyWorkerStarts) {
    const fs::path& d = m_Dir.path();
    writePngFile(d / "other.png", 41, 30, PNG_COLOR_TYPE_GRAY, 8, std::vector<std::uint8_t>(41 * 30, 0));
    test::writeFile(d / "corrupt.png", "\x89PNG\r\n\x1a\nnot really a png");
    test::writeFile(d / "short.pgm", "P5\n10 10\n255\nshort");
    test::writeFile(d / "tall.png", pngClaiming(40000, 40000));
    test::writeFile(d / "deep.pam", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE CMYK\nENDHDR\n");
    test::writeFile(d / "a-file", "not a folder");
    // Only a header: two such plates side by side pass what viewers open.
    test::writeFile(d / "wide.pgm", "P5 9000 1 255\n");
    fs::create_directories(d / "empty-install");
    // A TIFF by its first bytes, for a driver built without libtiff.
    test::writeFile(d / "page.tif", std::string("II*\0\x08\0\0\0", 8) + std::string(100, '\0'));
    // A few hundred bytes whose headers claim gigabytes of reading memory.
    test::writeFile(d / "tiles.tif", tiffClaiming({.tileWidth = 32768, .tileLength = 32768, .claimedBytes = 16}));
    test::writeFile(d / "vast-tiles.tif", tiffClaiming({.tileWidth = 1 << 20, .tileLength = 1 << 20}));
    test::writeFile(d / "no-tiles.tif", tiffClaiming({.tileWidth = (1 << 20) + 1, .tileLength = 16}));
    test::writeFile(d / "interlaced.png", pngClaiming(30000, 30000, true));
#if OVRACONV_HAVE_TIFF
    // One compressed strip of noise, a megabyte as stored, which libtiff
    // reads whole.
    PageSamples noise{1000, 1000, 1, {}};
    std::mt19937 random(7);
    for (int i = 0; i < 1000 * 1000; ++i) noise.samples.push_back(static_cast<std::uint8_t>(random()));
    writeTiffFile(d / "one-strip.tif", noise, {PHOTOMETRIC_MINISBLACK, false, 1000, 0, COMPRESSION_ADOBE_DEFLATE, 8, 0});
#endif
    const std::string out = m_Out.string();

    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"no worker", with({"--worker", (d / "none").string()}), "no worker program at"},
        {"offset outside the band", with({"--line-offset", "0"}), "puts samples outside the band"},
        {"head kept off the page", with({"--line-offset", "-100000"}), "no pass puts a nozzle on the page"},
        {"step longer than the head", with({"--pass-step", "1400"}), "longer than the head"},
        {"band larger than its buffer", with({"--band-buffer-lines", "20"}),
         "a band of 30 scan lines (1200 bytes) is larger than the band buffer of 800 bytes"},
        {"band buffer past 32 bits", with({"--band-buffer-lines", "9223372036854775807"}),
         "band buffers of 9223372036854775807 scan lines of 40 pixels are beyond the worker's 32-bit sizes"},
        {"band buffer of no line", with({"--band-buffer-lines", "0"}), "at least one scan line"},
        {"plates of two sizes",
         {"--plate", plate().string(), "--plate", (d / "other.png").string(), "--out", out},
         "every plate must have the same size"},
        {"missing image", {"--plate", (d / "none.png").string(), "--out", out}, "none.png: cannot open"},
        {"corrupt image", {"--plate", (d / "corrupt.png").string(), "--out", out}, "not a readable PNG"},
        {"image shorter than its header says",
         {"--plate", (d / "short.pgm").string(), "--out", out},
         "ends before its 10 x 10 pixels"},
        {"page of 16-bit samples", {"--page", (d / "deep.pam").string(), "--out", out}, "deep.pam: has MAXVAL 65535"},
#if !OVRACONV_HAVE_TIFF
        {"TIFF page without libtiff", {"--page", (d / "page.tif").string(), "--out", out},
         "page.tif: is a TIFF image, and this ovraconv-job was built without TIFF support"},
#endif
        {"mode without a profile", with({"--mode", "1"}), "mode 1 has no nozzle profile at resolution 600000"},
        {"unknown option", with({"--colour", "red"}), "--colour"},
        {"chart option beside a plate", with({"--chart-width", "100"}), "do not go with --plate"},
        {"page and plate", with({"--page", plate().string()}), "--page and --plate do not go together"},
        {"standard input twice", {"--plate", "-", "--plate", "-", "--out", out}, "can be read only once"},
        {"install dir without a plate list", with({"--install-dir", (d / "empty-install").string()}),
         "has no plate list"},
        {"output folder is a file",
         {"--plate", plate().string(), "--out", (d / "a-file").string()},
         "cannot make the output folder"},
        {"preview scale 0", with({"--preview-scale", "0"}), "--preview-scale must be at least 1"},
        {"pictures too wide for viewers",
         {"--plate", (d / "wide.pgm").string(), "--plate", (d / "wide.pgm").string(), "--preview-scale", "1", "--out",
          out},
         "--preview-scale 1 makes pictures of 18016 x 1 pixels, more than common viewers open (16384 a side); "
         "--preview-scale 2 is the least that fits"},
        // Without a scale the pictures are reduced, and that is said before
        // the pixels are read (here the file ends there).
        {"pictures reduced to fit",
         {"--plate", (d / "wide.pgm").string(), "--plate", (d / "wide.pgm").string(), "--out", out},
         "note: the pictures are reduced by 2"},
        {"inks for the wrong count", with({"--inks", "cyan,magenta"}), "--inks names 2 inks for 1 plate"},
        {"no such ink", with({"--inks", "chartreuse"}), "\"chartreuse\" is no ink"},
        {"bad time-out", with({"--timeout", "soon"}), "\"soon\" is not a number of seconds"},
        {"negative time-out", with({"--timeout", "-1"}), "--timeout must be a positive number"},
        {"bad memory size", with({"--max-memory", "lots"}), "\"lots\" is not a size"},
        {"memory limit", with({"--max-memory", "100K"}), "plate.png: a page of 40 x 30 pixels and 1 plate needs about"},
        {"a small file claiming a huge page",
         {"--page", (d / "tall.png").string(), "--max-memory", "100M", "--out", out},
         "tall.png: a page of 40000 x 40000 pixels and 1 plate needs about"},
        // The lines the head's band and the rebuild need at once, not the
        // page.
        {"the figure it needs, against the limit",
         {"--page", (d / "tall.png").string(), "--max-memory", "100M", "--out", out},
         "MB (plates 98 MB, "},
        {"an interlaced picture, read whole",
         {"--page", (d / "interlaced.png").string(), "--max-memory", "1G", "--out", out},
         "interlaced.png: a page of 30000 x 30000 pixels and 1 plate needs about "},
        {"an interlaced picture's reading", {"--page", (d / "interlaced.png").string(), "--max-memory", "1G", "--out", out},
         ", image reading 900 MB, "},
#if OVRACONV_HAVE_TIFF
        {"TIFF tiles past the limit",
         {"--page", (d / "tiles.tif").string(), "--max-memory", "64M", "--out", out},
         "tiles.tif: a page of 16 x 16 pixels and 1 plate needs about 1.1 GB (plates 256 bytes, image reading 1.1 GB, "},
        // A 32-bit libtiff cannot even size such a tile.
        {"TIFF tiles past any machine", {"--page", (d / "vast-tiles.tif").string(), "--out", out},
         sizeof(void*) < 8 ? "vast-tiles.tif: not a readable TIFF"
                           : "vast-tiles.tif: a page of 16 x 16 pixels and 1 plate needs about 1.1 TB (plates 256 "
                             "bytes, image reading 1.1 TB, "},
        {"a TIFF's stored strip",
         {"--page", (d / "one-strip.tif").string(), "--max-memory", "1M", "--out", out},
         // The strip decoded whole and the strip as stored; the total depends
         // on the processors (the pictures take strips per helper).
         "(plates 1.0 MB, image reading 2.0 MB, print rebuild 1.0 MB, "},
        {"TIFF tiles of no usable size", {"--page", (d / "no-tiles.tif").string(), "--out", out},
         "no-tiles.tif: has tiles of no usable size (1048577 x 16; each side 1 to 1048576)"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_Out);
        const ToolRun run = runTool(d, c.args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("of -"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(m_Out / "job.json"));
        EXPECT_FALSE(fs::exists(m_Out / "heads.bin"));
    }
}

TEST_F(JobToolFault, NumericOptionsOfAnySizeAreRefusedBeforeTheWorkerOrKeptToThePage) {
    // Values at and past the limits of the options' own types: each is
    // refused before a worker starts, with a message that names the
    // option's value, or kept to what the page allows.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{"--preview-scale", "2147483648"}, "--preview-scale"},
        {{"--preview-scale", "-2147483648"}, "--preview-scale must be at least 1 (-2147483648 given)"},
        {{"--interleave", "2147483647"}, "interleave 2147483647 does not fit"},
        {{"--interleave", "-2147483648"}, "interleave -2147483648 does not fit"},
        {{"--pitch", "32767"}, "interleave × nozzle pitch (65534) does not fit"},
        {{"--pitch", "-2147483648"}, "nozzle pitch -2147483648 does not fit"},
        {{"--pass-step", "2147483647"}, "pass step 2147483647 does not fit"},
        {{"--pass-step", "-32768"}, "pass step -32768 must be at least 1"},
        {{"--line-offset", "2147483647"}, "with line offset 2147483647, pass step 529 and nozzle pitch 1 the scan lines"},
        {{"--line-offset", "-2147483648"}, "with line offset -2147483648, pass step 529"},
        {{"--band-buffer-lines", "-9223372036854775808"}, "at least one scan line (-9223372036854775808 asked for)"},
        {{"--mode", "4294967296"}, "--mode"},
        {{"--timeout", "-inf"}, "--timeout must be a positive number"},
        {{"--timeout", "nan"}, "--timeout must be a positive number"},
        {{"--max-memory", "18446744073709551616"}, "\"18446744073709551616\" is not a size"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        m_Started.reset();
        RunSetting setting;
        std::vector<std::string> args = standIn("failingWorker", setting);
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = runTool(m_Dir.path(), with(args), setting);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(m_Started.wait(std::chrono::milliseconds(0))) << "a worker was started";
    }
    // A reduction past the page is the whole page in one pixel.
    for (const char* scale : {"2147483647", "40"}) {
        SCOPED_TRACE(scale);
        const ToolRun run = runTool(m_Dir.path(), with({"--preview-scale", scale}));
        ASSERT_EQ(run.status, 0) << run.err;
        for (const char* picture : {"preview.png", "plates.png", "passes.png"}) {
            const PngPicture png = readPngFile(m_Out / picture);
            EXPECT_EQ(png.width, 1) << picture;
            EXPECT_EQ(png.height, 1) << picture;
        }
        EXPECT_EQ(jsonNumber(test::readFile(m_Out / "job.json"), "scale"), 40);
    }
}

TEST_F(JobToolFault, MessagesShowTheBytesOfOutsideInputEscaped) {
    // Terminal escapes in a page's header, in file names and in option
    // values: every message shows them escaped, and no byte that could
    // drive a terminal reaches standard error.
    const fs::path& d = m_Dir.path();
    const std::string escape = "\x1b]0;owned\x07\x1b[2J";
    const std::string shown = "\\x1B]0;owned\\x07\\x1B[2J";
    const PageSamples page{2, 2, 1, {0, 0, 0, 0}};
    test::writeFile(d / "escape.pam", pamText(page, "GRAYSCALE", 255, "RESOLUTION " + escape + "\n"));
    test::writeFile(d / "tuple.pam", pamText(page, "GRAY" + escape));
    std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--page", (d / "escape.pam").string()}, "broken header: unknown line \"RESOLUTION " + shown + "\""},
        {{"--page", (d / "tuple.pam").string()}, "has TUPLTYPE \"GRAY" + shown + "\""},
        {{"--plate", plate().string(), "--inks", escape}, "--inks: \"" + shown + "\" is no ink"},
        {{"--timeout", escape}, "--timeout: \"" + shown + "\" is not a number"},
        {{"--max-memory", "1" + escape}, "--max-memory: \"1" + shown + "\" is not a size"},
        {{"--" + escape}, "\\x1B]0;owned"},
        {{"--plate", (d / ("missing" + escape + ".png")).string()}, "missing" + shown + ".png: cannot open"},
        {{"--worker", (d / ("worker" + escape)).string()}, "worker" + shown},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--out", m_Out.string()});
        const ToolRun run = runTool(d, all);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        // Line feeds alone (on Windows the C runtime writes them as CR LF).
        for (std::size_t i = 0; i < run.err.size(); ++i) {
            const auto b = static_cast<unsigned char>(run.err[i]);
            const bool lineEnd = b == '\n' || (b == '\r' && i + 1 < run.err.size() && run.err[i + 1] == '\n');
            EXPECT_TRUE(lineEnd || (b >= 0x20 && b != 0x7F)) << "byte " << int{b} << " in: " << run.err;
        }
    }
}

TEST_F(JobToolFault, FailuresOfTheWorkerEndWithStatus1AndNoOutputs) {
    const fs::path& d = m_Dir.path();
    const struct {
        const char* name;
        const char* worker;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"worker exits 1", "failingWorker", {}, "the worker ended with exit status 1"},
        {"worker never answers", "hangingWorker", {"--timeout", "0.3"},
         "no reply from the worker within 0.3 s while setting up the job"},
    };
    // The worker sets itself up while the page is read: a page longer than
    // the lines the job holds finds the job full, and must learn there
    // that the job has failed.
    const fs::path tall = d / "tall.pgm";
    test::writeFile(tall, "P5\n40 20000\n255\n" + std::string(40 * 20000, '\x80'));
    for (const auto& c : cases) {
        for (const fs::path& page : {plate(), tall}) {
            SCOPED_TRACE(std::string(c.name) + ", " + page.filename().string());
            fs::remove_all(m_Out);
            RunSetting setting;
            std::vector<std::string> args = standIn(c.worker, setting);
            args.insert(args.end(), c.args.begin(), c.args.end());
            const ToolRun run = runTool(d, with(args, page), setting);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            expectNoOutputs();
        }
    }
}

TEST_F(JobToolFault, ARefusedPageLeavesTheEarlierOutputsAloneAFailedJobDoesNot) {
    const ToolRun good = runTool(m_Dir.path(), with({}));
    ASSERT_EQ(good.status, 0) << good.err;
    const std::string heads = test::readFile(m_Out / "heads.bin");
    // A page whose data ends early is refused before anything of the job is
    // made: the earlier run's files stay as they were.
    test::writeFile(m_Dir.path() / "short.pgm", "P5\n40 30\n255\nshort");
    const ToolRun refused =
        runTool(m_Dir.path(), {"--plate", (m_Dir.path() / "short.pgm").string(), "--out", m_Out.string()});
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_EQ(test::readFile(m_Out / "heads.bin"), heads);
    EXPECT_TRUE(fs::exists(m_Out / "preview.png"));
    // A job that fails once it has begun leaves none, old or new, that could
    // pass for its own.
    RunSetting failing;
    const ToolRun failed = runTool(m_Dir.path(), with(standIn("failingWorker", failing)), failing);
    EXPECT_EQ(failed.status, 1) << failed.err;
    expectNoOutputs();
}

TEST_F(JobToolFault, ASmallFileClaimingAHugePageFailsWithoutTakingTheMemory) {
    // Without a limit each page fits the machine's memory on paper (where it
    // does not, a 32-bit program's, it is refused for it); its data ends
    // after the first rows, and the run says so, without taking the
    // gigabytes the header promises: not for the rows, not for the seven
    // passes of an interlaced picture, not for a TIFF's tiles.
    struct Case {
        const char* name;
        std::string bytes;
        const char* broken;
    };
    std::vector<Case> cases = {
        {"tall.png", pngClaiming(40000, 40000), "broken PNG"},
        {"interlaced.png", pngClaiming(30000, 30000, true, 1 << 20), "broken PNG"},
    };
#if OVRACONV_HAVE_TIFF
    // A gigabyte a tile (under AddressSanitizer its shadow alone is an
    // eighth of that, made whether the tile's pages are touched or not).
    cases.push_back(
        {"tiles.tif", tiffClaiming({.tileWidth = 32768, .tileLength = 32768, .claimedBytes = 16}), "broken TIFF"});
#endif
    // The run's own working memory is a few tens of megabytes (more under
    // the sanitizers); the claims are gigabytes.
    constexpr std::uint64_t kLittle = 300ULL << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), 2000U);
        test::writeFile(m_Dir.path() / c.name, c.bytes);
        const ToolRun run =
            runTool(m_Dir.path(), {"--page", (m_Dir.path() / c.name).string(), "--out", m_Out.string()});
        EXPECT_EQ(run.status, 2) << run.err;
        const std::string name(c.name);
        EXPECT_TRUE(run.err.find(name + ": " + c.broken) != std::string::npos ||
                    run.err.find(name + ": a page of ") != std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("out of memory"), std::string::npos) << run.err;
        if (run.peakMemory) {
            EXPECT_LT(*run.peakMemory, kLittle);
        }
    }
}

TEST_F(JobToolFault, ASecondRunIntoABusyOutputFolderIsRefused) {
    RunSetting first;
    const std::vector<std::string> worker = standIn("hangingWorker", first);
    const int terminate = platform::interruptionNumbers().back();
    bool interrupted = false;
    first.whileRunning = [&](std::int32_t pid) {
        ASSERT_TRUE(started());
        // The folder is held while the first job runs.
        const auto held = platform::OutputFolder::hold(m_Out);
        EXPECT_EQ(held.error(), std::errc::device_or_resource_busy) << held.reason();
        test::TempDir other;
        const ToolRun second = runTool(other.path(), {"--chart-width", "30", "--chart-height", "20", "--out",
                                                      m_Out.string(), "--quiet"});
        EXPECT_EQ(second.status, 2) << second.err;
        EXPECT_NE(second.err.find("is in use by another ovraconv-job run"), std::string::npos) << second.err;
        // Ended by an interruption where one can be sent; else its worker
        // gives up.
        interrupted = platform::interruptProcess(pid, terminate);
        if (!interrupted) m_Release.raise();
    };
    std::vector<std::string> args = worker;
    args.insert(args.end(), {"--timeout", "60"});
    const ToolRun run = runTool(m_Dir.path(), with(args), first);
    EXPECT_EQ(run.status, interrupted ? 128 + terminate : 1) << run.err;
    expectNoOutputs();
}

TEST_F(JobToolFault, EveryInterruptionCleansUpAndEndsWith128PlusTheSignal) {
    if (!canInterrupt()) GTEST_SKIP() << "no interruption can be sent to another process here";
    for (const int number : platform::interruptionNumbers()) {
        SCOPED_TRACE(platform::interruptionName(number));
        m_Started.reset();
        RunSetting setting;
        std::vector<std::string> args = standIn("hangingWorker", setting);
        args.insert(args.end(), {"--timeout", "60"});
        setting.whileRunning = [&](std::int32_t pid) {
            ASSERT_TRUE(started());
            EXPECT_TRUE(platform::interruptProcess(pid, number));
        };
        const ToolRun run = runTool(m_Dir.path(), with(args), setting);
        EXPECT_EQ(run.status, 128 + number) << run.err;
        EXPECT_NE(run.err.find("interrupted by " + platform::interruptionName(number)), std::string::npos) << run.err;
        expectNoOutputs();
    }
}

TEST_F(JobToolFault, AnInterruptionWhileWaitingForInputCleansUpToo) {
    if (!canInterrupt()) GTEST_SKIP() << "no interruption can be sent to another process here";
    // Reading a FIFO that no one writes: the run waits at once, before any
    // folder of its own exists, and an interruption must still end it
    // cleanly. Ctrl+C in a shell also ends the program that feeds the pipe:
    // the input that then ends early is not the run's failure.
    const fs::path fifo = m_Dir.path() / "never";
    ASSERT_FALSE(platform::makeFifo(arg(fifo)));
    const int interrupt = platform::interruptionNumbers().at(1);
    for (const bool writerGoes : {false, true}) {
        SCOPED_TRACE(writerGoes ? "the writer goes with the interruption" : "the writer stays");
        RunSetting setting;
        std::thread writer;
        std::FILE* end = nullptr;
        setting.whileRunning = [&](std::int32_t pid) {
            // Opening the FIFO to write waits until the run has it open to
            // read; the run then waits for bytes that never come.
            writer = std::thread([&, pid] {
                end = platform::openForWriting(arg(fifo));
                if (end != nullptr) {
                    platform::interruptProcess(pid, interrupt);
                    if (writerGoes) std::fclose(std::exchange(end, nullptr));
                }
            });
        };
        const ToolRun run = runTool(m_Dir.path(), {"--page", fifo.string(), "--out", m_Out.string()}, setting);
        // A run that ended without opening the FIFO leaves the writer waiting
        // for a reader: this one lets it go.
        auto reader = platform::InputStream::open(arg(fifo));
        writer.join();
        if (end != nullptr) std::fclose(end);
        EXPECT_EQ(run.status, 128 + interrupt) << run.err;
        EXPECT_NE(run.err.find("interrupted by " + platform::interruptionName(interrupt)), std::string::npos)
            << run.err;
    }
}

TEST_F(JobToolFault, AnInterruptionAfterTheLastPassIsNotIgnored) {
    if (!canInterrupt()) GTEST_SKIP() << "no interruption can be sent to another process here";
    RunSetting setting;
    const ToolRun run = runTool(m_Dir.path(), with(standIn("lateInterruptingWorker", setting)), setting);
    const int interrupt = platform::interruptionNumbers().at(1);
    EXPECT_EQ(run.status, 128 + interrupt) << run.err;
    EXPECT_NE(run.err.find("interrupted by " + platform::interruptionName(interrupt)), std::string::npos) << run.err;
    expectNoOutputs();
}

TEST_F(JobToolFault, TimeOutsOfAnySizeWork) {
    for (const char* timeout : {"inf", "1e10", "1e300"}) {
        SCOPED_TRACE(timeout);
        const ToolRun run = runTool(m_Dir.path(), with({"--timeout", timeout}));
        EXPECT_EQ(run.status, 0) << run.err;
    }
}

TEST_F(JobToolFault, PagesAndPlatesComeThroughPipes) {
    const std::string file = [&] {
        const ToolRun run = runTool(m_Dir.path(), with({}));
        EXPECT_EQ(run.status, 0) << run.err;
        return test::readFile(m_Out / "heads.bin");
    }();
    ASSERT_FALSE(file.empty());
    const std::string tool = OVRACONV_TOOL_PATH;
    struct Case {
        const char* name;
        std::vector<std::string> command;
        std::optional<std::string> input;
    };
    std::vector<Case> cases = {
        {"a PGM from standard input", toolCommand({"--plate", "-", "--out", m_Out.string(), "--quiet"}),
         test::readFile(m_Dir.path() / "plate.pgm")},
        {"a PNG from standard input", toolCommand({"--plate", "-", "--out", m_Out.string(), "--quiet"}),
         test::readFile(plate())},
    };
    // A pipe that stands in for a file name, where a shell makes one.
    if (const auto bash = platform::findProgramOnPath("bash")) {
        cases.push_back({"process substitution",
                         {*bash, "-c",
                          "exec '" + tool + "' --plate <(cat '" + plate().string() + "') --out '" + m_Out.string() +
                              "' --quiet"},
                         std::nullopt});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_Out);
        RunSetting setting;
        setting.input = c.input;
        const ToolRun run = runCommand(m_Dir.path(), c.command, setting);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(test::readFile(m_Out / "heads.bin"), file);
    }
}

TEST_F(JobToolFault, OutputsNeverGoThroughWhatIsPlantedInTheFolder) {
    fs::create_directories(m_Out);
    const fs::path victim = m_Dir.path() / "victim.txt";
    test::writeFile(victim, "keep me");
    std::error_code linked;
    fs::create_symlink(victim, m_Out / "preview.png", linked);
    if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
    fs::create_symlink(m_Dir.path() / "elsewhere" / "new.bin", m_Out / "heads.bin");
    const std::error_code fifo = platform::makeFifo(arg(m_Out / "job.json"));
    ASSERT_TRUE(!fifo || fifo == std::errc::operation_not_supported) << fifo.message();
    fs::create_symlink(victim, m_Out / ".plates.png.ovraconv-1-abc-0");  // a temporary left by a killed run
    const ToolRun run = runTool(m_Dir.path(), with({}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::readFile(victim), "keep me");
    EXPECT_FALSE(fs::exists(m_Dir.path() / "elsewhere"));
    for (const char* name : {"heads.bin", "job.json", "preview.png", "plates.png", "passes.png"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_Out / name)));
    }
    EXPECT_EQ(entriesOf(m_Out),
              (std::vector<std::string>{"heads.bin", "job.json", "passes.png", "plates.png", "preview.png"}));
    EXPECT_TRUE(readPngFile(m_Out / "preview.png").readable);
}

// Runs the tool with a small tmpfs mounted at `mount` in a mount namespace
// of its own, and lists what is left in `listed` (inside the tmpfs) into
// the file `listing` afterwards; nothing when such a namespace cannot be
// made here.
std::optional<ToolRun> runOnSmallDisk(const fs::path& scratch, const fs::path& mount, std::uint64_t bytes,
                                      const std::vector<std::string>& args, const fs::path& listed,
                                      const fs::path& listing, const RunSetting& setting = {}) {
    const auto unshare = platform::findProgramOnPath("unshare");
    const auto shell = platform::findProgramOnPath("sh");
    if (!unshare || !shell || std::system("unshare -rm true 2>/dev/null") != 0) {
        return std::nullopt;
    }
    fs::create_directories(mount);
    std::string command = "mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs '" + mount.string() +
                          "' || exit 99; '" + OVRACONV_TOOL_PATH + "'";
    for (const auto& a : args) command += " '" + a + "'";
    command += "; status=$?; ls -A '" + listed.string() + "' > '" + listing.string() + "' 2>/dev/null; exit $status";
    return runCommand(scratch, {*unshare, "-rm", *shell, "-c", command}, setting);
}

TEST_F(JobToolFault, AFullOutputDiskLeavesNoPartialFiles) {
    // The disk holds this job's heads.bin and a page more, not its
    // pictures (noise compresses badly): whichever file meets the full disk
    // first, none may be left behind, truncated or whole.
    PageSamples noise{300, 200, 1, {}};
    std::mt19937 random(3);
    for (int i = 0; i < 300 * 200; ++i) noise.samples.push_back(static_cast<std::uint8_t>(random()));
    writePngFile(m_Dir.path() / "noise.png", 300, 200, PNG_COLOR_TYPE_GRAY, 8, noise.samples);
    const std::vector<std::string> source = {"--plate", (m_Dir.path() / "noise.png").string(), "--quiet"};
    std::vector<std::string> args = source;
    args.insert(args.end(), {"--out", m_Out.string()});
    const ToolRun whole = runTool(m_Dir.path(), args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::uint64_t heads = fs::file_size(m_Out / "heads.bin");
    ASSERT_GT(fs::file_size(m_Out / "preview.png") + fs::file_size(m_Out / "passes.png"), 8192U);

    const fs::path disk = m_Dir.path() / "disk";
    const fs::path listing = m_Dir.path() / "left.txt";
    args = source;
    args.insert(args.end(), {"--out", (disk / "out").string()});
    const auto run =
        runOnSmallDisk(m_Dir.path(), disk, (heads + 4095) / 4096 * 4096 + 4096, args, disk / "out", listing);
    if (!run) GTEST_SKIP() << "no mount namespace here";
    ASSERT_NE(run->status, 99) << "cannot mount a tmpfs: " << run->err;
    EXPECT_EQ(run->status, 1) << run->err;
    EXPECT_NE(run->err.find("No space left on device"), std::string::npos) << run->err;
    EXPECT_EQ(test::readFile(listing), "");
}

TEST_F(JobToolFault, AFullObjectFolderIsARefusalBeforeTheWorkerStarts) {
    const fs::path objects = m_Dir.path() / "shm";
    RunSetting setting;
    setting.env = {"OVRACONV_OBJECT_DIR=" + objects.string()};
    setting.expectClean = false;  // the object folder is the test's own tmpfs
    const auto run = runOnSmallDisk(m_Dir.path(), objects, 8192, with({}), objects, m_Dir.path() / "left.txt", setting);
    if (!run) GTEST_SKIP() << "no mount namespace here";
    ASSERT_NE(run->status, 99) << "cannot mount a tmpfs: " << run->err;
    EXPECT_EQ(test::readFile(m_Dir.path() / "left.txt"), "");
    EXPECT_EQ(run->status, 2) << run->err;
    EXPECT_NE(run->err.find("cannot make the job area in the object folder " + objects.string()), std::string::npos)
        << run->err;
    EXPECT_NE(run->err.find("No space left on device"), std::string::npos) << run->err;
    expectNoOutputs();
}

TEST_F(JobToolFault, TheHeadLeavingThePageEndsTheJob) {
    // A nozzle pitch of 1000 makes a head over a million lines high: every
    // band reaches far past this page, and none of that is stored.
    const ToolRun run = runTool(m_Dir.path(), with({"--pitch", "1000", "--line-offset", "-2116"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string json = test::readFile(m_Out / "job.json");
    EXPECT_EQ(jsonNumber(json, "scanLinesStored"), 30);
    // Each pass's nozzle 0 starts 529 lines further down; the first pass
    // whose head starts past the page is not run.
    const std::int64_t passes = jsonNumber(json, "passCount");
    EXPECT_LE(529 * (passes - 1) - 2116, 30);
}

TEST_F(JobToolFault, ConcurrentJobsShareTheObjectFolderWithoutMeeting) {
    // Where named objects are files, in one object folder; on Windows in
    // the session's namespace, with the machine's registry naming each
    // job's installation in turn.
    const std::string objectVariable(platform::objectFolderVariable());
    const fs::path objects = m_Dir.path() / "shared-objects";
    fs::create_directories(objects);
    std::vector<std::thread> jobs;
    std::vector<ToolRun> runs(4);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        jobs.emplace_back([&, i] {
            test::TempDir scratch;
            RunSetting setting;
            if (!objectVariable.empty()) setting.env = {objectVariable + "=" + arg(objects)};
            setting.expectClean = false;
            runs[i] = runTool(scratch.path(),
                              {"--plate", plate().string(), "--out",
                               (m_Dir.path() / ("out" + std::to_string(i))).string(), "--quiet"},
                              setting);
        });
    }
    for (auto& t : jobs) t.join();
    for (const ToolRun& run : runs) {
        EXPECT_EQ(run.status, 0) << run.err;
        // Every job found its own plate list: no plate printed nothing.
        EXPECT_EQ(run.err.find("printed none of its"), std::string::npos) << run.err;
    }
    if (!objectVariable.empty()) {
        EXPECT_EQ(entriesOf(objects), (std::vector<std::string>{"OvraConv"}));
    }
}

}  // namespace
}  // namespace ovra::job
