// ovraconv-job as a user runs it: the real tool binary, a real worker
// process, plate images in real files, and the files it writes read back.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/TestEnvironment.h"
#include "tests/tools/PngFile.h"
#include "tools/joblib/HeadRecord.h"
#include "tools/joblib/PrintRebuild.h"
#include "tools/joblib/Raster.h"

extern char** environ;

namespace ovra::job {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool with its output in files; TMPDIR points into `scratch` so
// the test sees everything the job leaves behind.
ToolRun runTool(const fs::path& scratch, std::vector<std::string> args) {
    const fs::path tmp = scratch / "tmp";
    fs::create_directories(tmp);
    const std::string outFile = (scratch / "stdout.txt").string();
    const std::string errFile = (scratch / "stderr.txt").string();
    args.insert(args.begin(), OVRACONV_TOOL_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back("TMPDIR=" + tmp.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ToolRun run;
    const int rc = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    EXPECT_EQ(rc, 0) << "cannot start " << argv[0];
    if (rc != 0) return run;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = test::readFile(outFile);
    run.err = test::readFile(errFile);
    EXPECT_TRUE(fs::is_empty(tmp)) << "the job left files in its temporary folder";
    return run;
}

std::vector<std::int64_t> jsonNumbers(const std::string& json, const std::string& key) {
    std::vector<std::int64_t> values;
    const std::regex pattern("\"" + key + "\": (-?[0-9]+)");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), pattern); it != std::sregex_iterator(); ++it) {
        values.push_back(std::stoll((*it)[1].str()));
    }
    return values;
}

std::int64_t jsonNumber(const std::string& json, const std::string& key) {
    const auto values = jsonNumbers(json, key);
    EXPECT_FALSE(values.empty()) << key;
    return values.empty() ? -1 : values.front();
}

// A small page with every ink level band, thin lines and single pixels.
GrayImage smallPage(int width, int height, int seed) {
    GrayImage page(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int v = ((x / 7 + y / 5 + seed) % 9) * 32;
            if ((x + seed) % 13 == 0 || y % 11 == seed % 11) v = 255;
            if ((x * 31 + y * 17 + seed) % 23 == 0) v = 0;
            page.at(x, y) = static_cast<std::uint8_t>(std::min(v, 255));
        }
    }
    return page;
}

class JobTool : public ::testing::Test {
protected:
    test::TempDir m_Dir;
    fs::path m_Out = m_Dir.path() / "out";

    // Plate 0 as PNG, plate 1 as PGM.
    std::vector<GrayImage> writePlates(int width, int height) {
        std::vector<GrayImage> pages = {smallPage(width, height, 0), smallPage(width, height, 5)};
        writePngFile(m_Dir.path() / "plate0.png", width, height, PNG_COLOR_TYPE_GRAY, 8, pages[0].pixels);
        test::writeFile(m_Dir.path() / "plate1.pgm",
                        "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
                            std::string(pages[1].pixels.begin(), pages[1].pixels.end()));
        return pages;
    }
    std::vector<std::string> plateArgs() const {
        return {"--plate", (m_Dir.path() / "plate0.png").string(), "--plate", (m_Dir.path() / "plate1.pgm").string()};
    }
    std::vector<std::string> with(std::vector<std::string> args) const {
        auto all = plateArgs();
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"--out", m_Out.string(), "--quiet"});
        return all;
    }
};

class JobToolPreset : public JobTool, public ::testing::WithParamInterface<const char*> {};

TEST_P(JobToolPreset, PrintsEveryInkedPixelOnceAndTheRecordsRebuildThePage) {
    const int width = 150;
    const int height = 97;
    const auto pages = writePlates(width, height);
    const ToolRun run = runTool(m_Dir.path(), with({"--resolution", GetParam()}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("coverage of the inked pixels"), std::string::npos) << run.out;

    const std::string json = test::readFile(m_Out / "job.json");
    const std::int64_t passes = jsonNumber(json, "passCount");
    const std::int64_t outputSize = jsonNumber(json, "m_OutputSize");
    const std::int64_t stride = jsonNumber(json, "m_PlateStride");
    const std::int64_t records = jsonNumber(json, "recordsPerPlate");
    EXPECT_EQ(jsonNumber(json, "m_Resolution"), std::stoll(GetParam()));
    EXPECT_EQ(jsonNumber(json, "recordsPerPass"), 2 * records);

    // heads.bin holds every pass's records, and every record adds up.
    const std::string heads = test::readFile(m_Out / "heads.bin");
    ASSERT_EQ(static_cast<std::int64_t>(heads.size()), passes * outputSize);
    std::int64_t inkedRecords = 0;
    for (std::int64_t pass = 0; pass < passes; ++pass) {
        for (std::int64_t plate = 0; plate < 2; ++plate) {
            for (std::int64_t r = 0; r < records; ++r) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(heads.data() + pass * outputSize +
                                                                          plate * stride + r * kRecordBytes);
                const RecordBytes record(bytes, kRecordBytes);
                ASSERT_EQ(computeSums(record), storedSums(record)) << "pass " << pass << " record " << r;
                inkedRecords += std::any_of(bytes, bytes + kRecordDataBytes, [](auto b) { return b != 0; });
            }
        }
    }
    std::int64_t reported = 0;
    for (const auto n : jsonNumbers(json, "inkedRecords")) reported += n;
    EXPECT_EQ(inkedRecords, reported);

    // The preset prints every inked pixel exactly once ...
    const auto inked = jsonNumbers(json, "inked");
    ASSERT_EQ(inked.size(), 2U);
    EXPECT_EQ(jsonNumbers(json, "once"), inked);
    EXPECT_EQ(jsonNumbers(json, "gaps"), (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(jsonNumbers(json, "overlaps"), (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(jsonNumbers(json, "wrongLevel"), (std::vector<std::int64_t>{0, 0}));

    // ... so the preview, rebuilt from the records, is the page at its drop levels.
    const GrayImage preview = readGrayImage(m_Out / "preview.png");
    ASSERT_EQ(preview.width, 2 * width + PrintRebuild::kGutter);
    ASSERT_EQ(preview.height, height);
    std::int64_t counted = 0;
    for (int plate = 0; plate < 2; ++plate) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int wanted = dropValue(pages[static_cast<std::size_t>(plate)].at(x, y));
                counted += wanted != 0;
                ASSERT_EQ(preview.at(plate * (width + PrintRebuild::kGutter) + x, y), dropLevel(wanted))
                    << "plate " << plate << " pixel " << x << ", line " << y;
            }
        }
    }
    EXPECT_EQ(counted, inked[0] + inked[1]);

    // Every printed pixel has its pass's colour; no gap or overlap colour shows.
    const PngPicture map = readPngFile(m_Out / "passes.png");
    ASSERT_EQ(map.width, preview.width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t colour = map.colour(x, y);
            ASSERT_NE(colour, PrintRebuild::kGap);
            ASSERT_NE(colour, PrintRebuild::kOverlap);
            ASSERT_NE(colour, PrintRebuild::kWrong);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, JobToolPreset, ::testing::Values("600000", "900000", "1200000", "1500000"));

TEST_F(JobTool, AGeometryWithGapsShowsThemInTheReportAndThePassMap) {
    const int width = 120;
    const int height = 80;
    writePlates(width, height);
    // Same-parity passes 1400 lines apart leave a band of every window unprinted.
    const ToolRun run = runTool(m_Dir.path(), with({"--pass-step", "700"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string json = test::readFile(m_Out / "job.json");
    EXPECT_EQ(jsonNumber(json, "m_LineOffset"), -2800);
    const auto gaps = jsonNumbers(json, "gaps");
    ASSERT_EQ(gaps.size(), 2U);
    EXPECT_GT(gaps[0] + gaps[1], 0);

    const PngPicture map = readPngFile(m_Out / "passes.png");
    std::int64_t red = 0;
    for (int y = 0; y < map.height; ++y) {
        for (int x = 0; x < map.width; ++x) {
            red += map.colour(x, y) == PrintRebuild::kGap;
        }
    }
    EXPECT_EQ(red, gaps[0] + gaps[1]);
}

TEST_F(JobTool, DebugRunWritesTheWorkerLogIntoTheOutputFolder) {
    const ToolRun run =
        runTool(m_Dir.path(), {"--chart-width", "64", "--chart-height", "40", "--chart-plates", "1", "--debug",
                               "--out", m_Out.string(), "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    const fs::path log = m_Out / "Temp" / "OvraConvExe.log";
    EXPECT_NE(run.out.find("worker log: " + log.string()), std::string::npos) << run.out;
    const std::string text = test::readFile(log);
    EXPECT_NE(text.find("start OvraConvExe"), std::string::npos);
    EXPECT_NE(text.find("convertAllPlate"), std::string::npos);
}

TEST_F(JobTool, AnExistingInstallDirectorySuppliesThePlateModes) {
    writePlates(60, 300);
    const fs::path install = m_Dir.path() / "install";
    // Mode 0 windows are wider than mode 3's: the preset then prints some
    // pixels twice, which shows that the modes came from this file.
    test::writeFile(install / "Setting" / "BlkList.xml",
                    R"(<BlkList><Plate color="0" mode="3"/><Plate color="1" mode="0"/></BlkList>)");
    const ToolRun run = runTool(m_Dir.path(), with({"--install-dir", install.string()}));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string json = test::readFile(m_Out / "job.json");
    EXPECT_NE(json.find("\"installDir\": \"" + install.string() + "\""), std::string::npos) << json;
    EXPECT_EQ(jsonNumbers(json, "gaps"), (std::vector<std::int64_t>{0, 0}));
    const auto overlaps = jsonNumbers(json, "overlaps");
    ASSERT_EQ(overlaps.size(), 2U);
    EXPECT_EQ(overlaps[0], 0);
    EXPECT_GT(overlaps[1], 0);
}

TEST_F(JobTool, FailuresEndWithAMessageAndANonZeroStatus) {
    writePlates(40, 30);
    test::writeFile(m_Dir.path() / "hang.sh", "#!/bin/sh\nexec sleep 30\n");
    fs::permissions(m_Dir.path() / "hang.sh", fs::perms::owner_all);
    GrayImage other(41, 30);
    writePngFile(m_Dir.path() / "other.png", 41, 30, PNG_COLOR_TYPE_GRAY, 8, other.pixels);
    test::writeFile(m_Dir.path() / "corrupt.png", "\x89PNG\r\n\x1a\nnot really a png");
    test::writeFile(m_Dir.path() / "short.pgm", "P5\n10 10\n255\nshort");

    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {"worker exits 1", with({"--worker", "/bin/false"}), 1, "the worker ended with exit status 1"},
        {"worker never answers", with({"--worker", (m_Dir.path() / "hang.sh").string(), "--timeout", "0.3"}), 1,
         "no reply from the worker within 0.3 s while setting up the job"},
        {"no worker", with({"--worker", (m_Dir.path() / "none").string()}), 2, "no worker program at"},
        {"offset outside the band", with({"--line-offset", "0"}), 2, "puts samples outside the band"},
        {"step longer than the head", with({"--pass-step", "1400"}), 2, "longer than the head"},
        {"band larger than its buffer", with({"--band-buffer-lines", "1000"}), 2, "larger than the band buffer"},
        {"plates of two sizes",
         {"--plate", (m_Dir.path() / "plate0.png").string(), "--plate", (m_Dir.path() / "other.png").string(),
          "--out", m_Out.string()},
         2, "every plate must have the same size"},
        {"missing image", {"--plate", (m_Dir.path() / "none.png").string(), "--out", m_Out.string()}, 2,
         "cannot open"},
        {"corrupt image", {"--plate", (m_Dir.path() / "corrupt.png").string(), "--out", m_Out.string()}, 2,
         "not a readable PNG"},
        {"image shorter than its header says", {"--plate", (m_Dir.path() / "short.pgm").string(), "--out", m_Out.string()},
         2, "ends before its 10 x 10 pixels"},
        {"mode without a profile", with({"--mode", "1"}), 2, "mode 1 has no nozzle profile at resolution 600000"},
        {"unknown option", with({"--colour", "red"}), 2, "--colour"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_Out);
        const ToolRun run = runTool(m_Dir.path(), c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(m_Out / "job.json"));
    }
}

}  // namespace
}  // namespace ovra::job
