// ovraconv-job as a user runs it: the real tool binary, a real worker
// process, pages and plates in real files and pipes, and the files it
// writes read back with libpng.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "tests/support/TestEnvironment.h"
#include "tests/tools/PageFiles.h"
#include "tests/tools/PngFile.h"
#include "tests/tools/ToolRunner.h"
#include "tools/joblib/HeadRecord.h"
#include "tools/joblib/Pictures.h"
#include "tools/joblib/PrintRebuild.h"
#include "tools/joblib/Raster.h"

namespace ovra::job {
namespace {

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
        std::vector<GrayImage> pages;
        pages.push_back(smallPage(width, height, 0));
        pages.push_back(smallPage(width, height, 5));
        writePngFile(m_Dir.path() / "plate0.png", width, height, PNG_COLOR_TYPE_GRAY, 8, pages[0].pixels());
        const auto pixels = pages[1].pixels();
        test::writeFile(m_Dir.path() / "plate1.pgm", "P5\n" + std::to_string(width) + " " + std::to_string(height) +
                                                         "\n255\n" + std::string(pixels.begin(), pixels.end()));
        return pages;
    }
    std::vector<std::string> plateArgs() const {
        return {"--plate", (m_Dir.path() / "plate0.png").string(), "--plate", (m_Dir.path() / "plate1.pgm").string()};
    }
    std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> source = {}) const {
        auto all = source.empty() ? plateArgs() : source;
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
    EXPECT_EQ(entriesOf(m_Out),
              (std::vector<std::string>{"heads.bin", "job.json", "passes.png", "plates.png", "preview.png"}));

    const std::string json = test::readFile(m_Out / "job.json");
    const std::int64_t passes = jsonNumber(json, "passCount");
    const std::int64_t outputSize = jsonNumber(json, "m_OutputSize");
    const std::int64_t stride = jsonNumber(json, "m_PlateStride");
    const std::int64_t records = jsonNumber(json, "recordsPerPlate");
    EXPECT_EQ(jsonNumber(json, "m_Resolution"), std::stoll(GetParam()));
    EXPECT_EQ(jsonNumber(json, "recordsPerPass"), 2 * records);
    // Every scan line of the page is stored once, and none past it.
    EXPECT_EQ(jsonNumber(json, "scanLinesStored"), height);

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

    // ... so the plates, rebuilt from the records, are the page at its drop
    // levels, ink dark on white; and the preview is both plates in their
    // inks, cyan and magenta, on white paper.
    const PngPicture plates = readPngFile(m_Out / "plates.png");
    const PngPicture preview = readPngFile(m_Out / "preview.png");
    ASSERT_EQ(plates.colourType, PNG_COLOR_TYPE_GRAY);
    ASSERT_EQ(plates.width, 2 * width + kGutter);
    ASSERT_EQ(plates.height, height);
    ASSERT_EQ(preview.colourType, PNG_COLOR_TYPE_RGB);
    ASSERT_EQ(preview.width, width);
    std::int64_t counted = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int drops[2];
            for (int plate = 0; plate < 2; ++plate) {
                drops[plate] = dropValue(pages[static_cast<std::size_t>(plate)].at(x, y));
                counted += drops[plate] != 0;
                ASSERT_EQ(plates.sample(plate * (width + kGutter) + x, y), 255 - dropLevel(drops[plate]))
                    << "plate " << plate << " pixel " << x << ", line " << y;
            }
            // Cyan takes red, magenta takes green; both leave blue.
            const std::uint32_t shade[4] = {0xFF, 0xAA, 0x55, 0x00};
            const std::uint32_t want = (shade[drops[0]] << 16) | (shade[drops[1]] << 8) | 0xFF;
            ASSERT_EQ(preview.colour(x, y), want) << "pixel " << x << ", line " << y;
        }
    }
    EXPECT_EQ(counted, inked[0] + inked[1]);
    // Ink too faint for a drop is counted apart; nothing is printed where
    // the page asks for no drop.
    std::vector<std::int64_t> faint(2, 0);
    for (int plate = 0; plate < 2; ++plate) {
        for (const std::uint8_t level : pages[static_cast<std::size_t>(plate)].pixels()) {
            faint[static_cast<std::size_t>(plate)] += level != 0 && dropValue(level) == 0;
        }
    }
    EXPECT_EQ(jsonNumbers(json, "faint"), faint);
    EXPECT_EQ(jsonNumbers(json, "stray"), (std::vector<std::int64_t>{0, 0}));

    // Every printed pixel has its pass's colour; no gap or overlap colour shows.
    const PngPicture map = readPngFile(m_Out / "passes.png");
    ASSERT_EQ(map.width, plates.width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t colour = map.colour(x, y);
            ASSERT_NE(colour, Pictures::kGap);
            ASSERT_NE(colour, Pictures::kOverlap);
            ASSERT_NE(colour, Pictures::kWrong);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, JobToolPreset, ::testing::Values("600000", "900000", "1200000", "1500000"));

TEST_F(JobTool, TheChartPrintsWithoutGapsAtEveryPreset) {
    for (const char* resolution : {"600000", "900000", "1200000", "1500000"}) {
        SCOPED_TRACE(resolution);
        const ToolRun run = runTool(m_Dir.path(), {"--resolution", resolution, "--out", m_Out.string(), "--quiet"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string json = test::readFile(m_Out / "job.json");
        EXPECT_EQ(jsonNumbers(json, "gaps"), (std::vector<std::int64_t>{0, 0, 0, 0}));
        EXPECT_EQ(jsonNumbers(json, "once"), jsonNumbers(json, "inked"));
    }
}

// A reduced picture is its full-size picture reduced: each preview and plate
// pixel the rounded mean of its block, each pass-map pixel the most telling
// kind of its block (a wrong drop, a gap, an overlap, a pass, faint ink,
// paper), of a pass the first pixel's pass, rows top down. On pages with
// and without faults, tones and drop levels, and blocks that do and do not
// line up with eight pixels.
TEST_F(JobTool, AReducedPictureIsTheFullSizePictureReduced) {
    const int width = 123;
    const int height = 61;
    writePlates(width, height);
    // By palette index: paper, faint, gap, overlap, wrong, gutter, then passes.
    constexpr int kRank[] = {1, 2, 5, 4, 6, 1, 3};
    const auto rank = [&](int index) { return kRank[std::min(index, 6)]; };
    const auto read = [&] {
        return std::vector<PngPicture>{readPngFile(m_Out / "preview.png"), readPngFile(m_Out / "plates.png"),
                                       readPngFile(m_Out / "passes.png")};
    };
    for (const char* step : {"529", "700", "300"}) {
        for (const char* halftone : {"none", "diffuse"}) {
            SCOPED_TRACE(std::string("pass step ") + step + ", halftone " + halftone);
            const ToolRun full = runTool(m_Dir.path(), with({"--pass-step", step, "--halftone", halftone}));
            ASSERT_EQ(full.status, 0) << full.err;
            const std::vector<PngPicture> big = read();
            ASSERT_EQ(big[2].colourType, PNG_COLOR_TYPE_PALETTE);
            for (const int scale : {3, 8}) {
                SCOPED_TRACE(scale);
                const ToolRun reduced = runTool(
                    m_Dir.path(),
                    with({"--pass-step", step, "--halftone", halftone, "--preview-scale", std::to_string(scale)}));
                ASSERT_EQ(reduced.status, 0) << reduced.err;
                const std::vector<PngPicture> small = read();
                const int w = (width + scale - 1) / scale;
                ASSERT_EQ(small[0].width, w);
                ASSERT_EQ(small[0].height, (height + scale - 1) / scale);
                for (int oy = 0; oy < small[0].height; ++oy) {
                    const int top = oy * scale;
                    const int bottom = std::min(height, top + scale);
                    for (int plate = -1; plate < 2; ++plate) {  // -1: the preview
                        for (int ox = 0; ox < w; ++ox) {
                            const int right = std::min(width, (ox + 1) * scale);
                            const int bigLeft = plate < 0 ? 0 : plate * (width + kGutter);
                            const int at = plate < 0 ? ox : plate * (w + kGutter) + ox;
                            const PngPicture& mean = small[plate < 0 ? 0 : 1];
                            const PngPicture& meanOf = big[plate < 0 ? 0 : 1];
                            std::uint32_t sums[3] = {};
                            int best = -1;
                            for (int y = top; y < bottom; ++y) {
                                for (int x = ox * scale; x < right; ++x) {
                                    for (int c = 0; c < meanOf.channels; ++c) sums[c] += meanOf.sample(bigLeft + x, y, c);
                                    if (plate >= 0) {
                                        const int kind = big[2].sample(bigLeft + x, y);
                                        if (best < 0 || rank(kind) > rank(best)) best = kind;
                                    }
                                }
                            }
                            const std::uint32_t count = static_cast<std::uint32_t>((bottom - top) * (right - ox * scale));
                            for (int c = 0; c < mean.channels; ++c) {
                                ASSERT_EQ(mean.sample(at, oy, c), (sums[c] + count / 2) / count)
                                    << (plate < 0 ? "preview" : "plate " + std::to_string(plate)) << " pixel " << ox
                                    << ", row " << oy << ", channel " << c;
                            }
                            if (plate >= 0) {
                                ASSERT_EQ(small[2].sample(at, oy), best)
                                    << "pass map, plate " << plate << " pixel " << ox << ", row " << oy;
                            }
                        }
                    }
                }
            }
        }
    }
}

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
            red += map.colour(x, y) == Pictures::kGap;
        }
    }
    EXPECT_EQ(red, gaps[0] + gaps[1]);

    // Reduced, a block with a gap still shows red.
    const ToolRun reduced = runTool(m_Dir.path(), with({"--pass-step", "700", "--preview-scale", "3"}));
    ASSERT_EQ(reduced.status, 0) << reduced.err;
    const PngPicture small = readPngFile(m_Out / "passes.png");
    EXPECT_EQ(small.width, 2 * 40 + kGutter);
    EXPECT_EQ(small.height, 27);
    std::int64_t redBlocks = 0;
    for (int y = 0; y < small.height; ++y) {
        for (int x = 0; x < small.width; ++x) redBlocks += small.colour(x, y) == Pictures::kGap;
    }
    EXPECT_GE(redBlocks * 9, red / 2);
    EXPECT_GT(redBlocks, 0);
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
    // As JSON writes it: a Windows path's backslashes doubled.
    std::string installText;
    for (const char c : arg(install)) installText += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_NE(json.find("\"installDir\": \"" + installText + "\""), std::string::npos) << json;
    EXPECT_EQ(jsonNumbers(json, "gaps"), (std::vector<std::int64_t>{0, 0}));
    const auto overlaps = jsonNumbers(json, "overlaps");
    ASSERT_EQ(overlaps.size(), 2U);
    EXPECT_EQ(overlaps[0], 0);
    EXPECT_GT(overlaps[1], 0);

    // A plate list that names only plate 0: plate 1 prints nothing, and the
    // run says so.
    test::writeFile(install / "Setting" / "BlkList.xml", R"(<BlkList><Plate color="0" mode="3"/></BlkList>)");
    const ToolRun partial = runTool(m_Dir.path(), with({"--install-dir", install.string()}));
    ASSERT_EQ(partial.status, 0) << partial.err;
    EXPECT_NE(partial.err.find("warning: plate 1 printed none of its"), std::string::npos) << partial.err;
}

TEST_F(JobTool, TheSystemsInstallationIsLeftAsItWas) {
    // The registry the tool starts with names an installation elsewhere
    // (on Linux a registry tree of the test's own): every job still prints
    // with its own plate list, and the value is as it was afterwards.
    std::optional<test::ScopedEnv> registry;
    if (const std::string_view variable = platform::registryRootVariable(); !variable.empty()) {
        registry.emplace(std::string(variable), arg(m_Dir.path() / "registry"));
    }
    auto key = platform::RegistryKey::createForWriting("HKEY_LOCAL_MACHINE", "SOFTWARE\\Calder");
    ASSERT_TRUE(key) << key.reason();
    const std::u16string elsewhere = (m_Dir.path() / "no-such-install").u16string();
    for (const std::optional<std::u16string>& before : {std::optional<std::u16string>(elsewhere),
                                                         std::optional<std::u16string>()}) {
        SCOPED_TRACE(before ? "a value before" : "no value before");
        if (before) {
            ASSERT_TRUE(key->setText("InstallDir", *before));
        } else {
            ASSERT_TRUE(key->removeValue("InstallDir"));
        }
        const std::optional<std::u16string> stored = key->queryText("InstallDir");
        ASSERT_EQ(stored.has_value(), before.has_value());
        const ToolRun run = runTool(m_Dir.path(), {"--chart-width", "64", "--chart-height", "40", "--chart-plates",
                                                   "2", "--out", m_Out.string(), "--quiet"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("printed none of its"), std::string::npos) << run.err;
        EXPECT_EQ(key->queryText("InstallDir"), stored);
    }
}

// ---- Colour pages ----

// A CMYK page of flat patches, ramps and fine lines.
PageSamples cmykPage(int width, int height) {
    PageSamples page{width, height, 4, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4), 0)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                int v = (x * 255 / (width - 1) + 60 * c) % 256;
                if ((y / 9 + c) % 3 == 0) v = 0;
                if ((x + y + c) % 17 == 0) v = 255;
                page.at(x, y, c) = static_cast<std::uint8_t>(v);
            }
        }
    }
    return page;
}

TEST_F(JobTool, EveryKindOfPageGivesTheSameHeadData) {
    const int width = 70;
    const int height = 45;
    const fs::path& d = m_Dir.path();
    // One CMYK page as PAM and (where the driver reads TIFF) as TIFF, and
    // through a pipe.
    const PageSamples cmyk = cmykPage(width, height);
    test::writeFile(d / "page.pam", pamText(cmyk, "CMYK"));
#if OVRACONV_HAVE_TIFF
    writeTiffFile(d / "page.tif", cmyk, {PHOTOMETRIC_SEPARATED, false, 8, 0, COMPRESSION_LZW, 8, 0});
#endif
    // One RGB page as PNG, and its separation by the documented rule as PAM.
    PageSamples rgb{width, height, 3, {}};
    PageSamples separated{width, height, 4, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int r = (x * 255) / (width - 1), g = (y * 255) / (height - 1), b = ((x + y) % 5) * 60;
            rgb.samples.insert(rgb.samples.end(), {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                                   static_cast<std::uint8_t>(b)});
            const auto ink = separateByHand(r, g, b);
            separated.samples.insert(separated.samples.end(), ink.begin(), ink.end());
        }
    }
    writePngFile(d / "rgb.png", width, height, PNG_COLOR_TYPE_RGB, 8, rgb.samples);
    test::writeFile(d / "separated.pam", pamText(separated, "CMYK"));
    // One grey page as PNG, and as a plate of its ink.
    PageSamples grey{width, height, 1, {}};
    std::vector<std::uint8_t> ink;
    for (int i = 0; i < width * height; ++i) {
        grey.samples.push_back(static_cast<std::uint8_t>((i * 7) % 256));
        ink.push_back(static_cast<std::uint8_t>(255 - grey.samples.back()));
    }
    writePngFile(d / "grey.png", width, height, PNG_COLOR_TYPE_GRAY, 8, grey.samples);
    writePngFile(d / "ink.png", width, height, PNG_COLOR_TYPE_GRAY, 8, ink);

    auto headsOf = [&](std::vector<std::string> source, const RunSetting& setting = {}) {
        fs::remove_all(m_Out);
        const ToolRun run = runTool(d, with({}, source), setting);
        EXPECT_EQ(run.status, 0) << run.err;
        return test::readFile(m_Out / "heads.bin");
    };
    const std::string pam = headsOf({"--page", (d / "page.pam").string()});
    ASSERT_FALSE(pam.empty());
#if OVRACONV_HAVE_TIFF
    EXPECT_EQ(headsOf({"--page", (d / "page.tif").string()}), pam);
#endif
    RunSetting fromInput;
    fromInput.input = pamText(cmyk, "CMYK");
    EXPECT_EQ(headsOf({"--page", "-"}, fromInput), pam);
    EXPECT_EQ(headsOf({"--page", (d / "rgb.png").string()}), headsOf({"--page", (d / "separated.pam").string()}));
    EXPECT_EQ(headsOf({"--page", (d / "grey.png").string()}), headsOf({"--plate", (d / "ink.png").string()}));

    // The report names the page and its format, and a grey page prints black.
    const std::string json = test::readFile(m_Out / "job.json");
    EXPECT_NE(json.find("\"format\": \"PNG grayscale\""), std::string::npos) << json;
    headsOf({"--page", (d / "grey.png").string()});
    EXPECT_NE(test::readFile(m_Out / "job.json").find("\"ink\": \"#000000\""), std::string::npos);
}

TEST_F(JobTool, ThePreviewShowsThePageAsItComesOffThePrinter) {
    // Patches 10 pixels wide: paper, full black, cyan, magenta, yellow, and
    // cyan over magenta.
    const int patch = 10;
    const int patches = 6;
    PageSamples page{patch * patches, 20, 4, std::vector<std::uint8_t>(patch * patches * 20 * 4, 0)};
    const std::array<std::array<std::uint8_t, 4>, patches> inks = {{{0, 0, 0, 0},
                                                                      {0, 0, 0, 255},
                                                                      {255, 0, 0, 0},
                                                                      {0, 255, 0, 0},
                                                                      {0, 0, 255, 0},
                                                                      {255, 255, 0, 0}}};
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            for (int c = 0; c < 4; ++c)
                page.at(x, y, c) = inks[static_cast<std::size_t>(x / patch)][static_cast<std::size_t>(c)];
        }
    }
    test::writeFile(m_Dir.path() / "patches.pam", pamText(page, "CMYK"));
    const struct {
        std::vector<std::string> inks;
        std::array<std::uint32_t, patches> colours;
    } cases[] = {
        {{}, {0xFFFFFF, 0x000000, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x0000FF}},
        {{"--inks", "#FF8000,magenta,yellow,#FFFFFF"}, {0xFFFFFF, 0xFFFFFF, 0xFF8000, 0xFF00FF, 0xFFFF00, 0xFF0000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inks.empty() ? "process inks" : c.inks[1]);
        const ToolRun run = runTool(m_Dir.path(), with(c.inks, {"--page", (m_Dir.path() / "patches.pam").string()}));
        ASSERT_EQ(run.status, 0) << run.err;
        const PngPicture preview = readPngFile(m_Out / "preview.png");
        ASSERT_EQ(preview.width, page.width);
        for (int i = 0; i < patches; ++i) {
            for (int y = 0; y < page.height; ++y) {
                ASSERT_EQ(preview.colour(i * patch + patch / 2, y), c.colours[static_cast<std::size_t>(i)])
                    << "patch " << i << ", line " << y;
            }
        }
        // In plates.png each plate is dark where it has ink, white elsewhere.
        const PngPicture plates = readPngFile(m_Out / "plates.png");
        for (int plate = 0; plate < 4; ++plate) {
            for (int i = 0; i < patches; ++i) {
                const int x = plate * (page.width + kGutter) + i * patch + patch / 2;
                EXPECT_EQ(plates.sample(x, 5),
                          inks[static_cast<std::size_t>(i)][static_cast<std::size_t>(plate)] ? 0 : 255);
            }
        }
    }
}

TEST_F(JobTool, HalftoningPrintsAToneAsDotsOfTheSameMeanInk) {
    // A flat grey of ink level 100: drop value 1 everywhere without
    // halftoning, a mix of drop values 1 and 2 averaging 100 with it.
    const int width = 90;
    const int height = 60;
    writePngFile(m_Dir.path() / "tone.png", width, height, PNG_COLOR_TYPE_GRAY, 8,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(width * height), 100));
    const std::vector<std::string> source = {"--plate", (m_Dir.path() / "tone.png").string()};
    for (const char* mode : {"none", "diffuse"}) {
        SCOPED_TRACE(mode);
        const ToolRun run = runTool(m_Dir.path(), with({"--halftone", mode}, source));
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string json = test::readFile(m_Out / "job.json");
        EXPECT_NE(json.find(std::string("\"halftone\": \"") + mode + "\""), std::string::npos);
        // The coverage is taken on the plates as printed: every dot once.
        EXPECT_EQ(jsonNumbers(json, "once"), jsonNumbers(json, "inked"));
        const PngPicture plates = readPngFile(m_Out / "plates.png");
        double ink = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) ink += 255 - plates.sample(x, y);
        }
        const double mean = ink / (width * height);
        if (std::string(mode) == "none") {
            EXPECT_EQ(mean, 85);
        } else {
            EXPECT_NEAR(mean, 100, 0.03 * 255);
        }
    }
}

}  // namespace
}  // namespace ovra::job
