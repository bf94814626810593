// The job layout a driver derives from a page and a head geometry, the
// refusals of geometries the worker cannot run, and the worker's band
// counters as the driver follows them.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tools/joblib/JobLayout.h"

namespace ovra::job {
namespace {

// The preset is read without checking that there is one, so the resolution has to be one of the
// head's. The case of an unknown resolution changes the geometry after this call.
LayoutRequest chartRequest(std::uint32_t resolution = 600000) {
    LayoutRequest r;
    r.geometry = *presetGeometry(resolution);
    r.width = 1000;
    r.height = 1500;
    r.plateNumbers = {0, 1, 2, 3};
    return r;
}

TEST(JobLayout, PresetOf600000OnTheChartGivesTheFullHeader) {
    const Layout layout = deriveLayout(chartRequest());
    const JobHeader& h = layout.header;
    EXPECT_EQ(h.m_LineLength, 1000);
    EXPECT_EQ(h.m_TotalLines, 1500);
    EXPECT_EQ(h.m_Resolution, 600000U);
    // 1000 + 528 columns reach every pixel from every nozzle row.
    EXPECT_EQ(h.m_ColumnCount + kColumnSpan, 1528);
    EXPECT_EQ(h.m_Interleave, 2);
    EXPECT_EQ(h.m_NozzlePitch, 1);
    EXPECT_EQ(h.m_PassStep, 529);
    EXPECT_EQ(h.m_LineOffset, -4 * 529);
    EXPECT_EQ(h.m_PlateCount, 4);
    EXPECT_EQ(h.m_BandBufferSize, 1328 * 1000);
    // Odd passes reach column 1527, which interleave 2 puts in record 763.
    EXPECT_EQ(layout.recordsPerPlate, 764);
    EXPECT_EQ(h.m_PlateStride, 764U * 336U);
    EXPECT_EQ(h.m_PlateMask, 0xFU);
    EXPECT_GE(h.m_OutputOffset, 4000U);
    EXPECT_EQ(h.m_OutputSize, 4ULL * 764U * 336U);
    EXPECT_EQ(layout.mappingSize, ovraconv::kDataRegionOffset + h.m_OutputOffset + h.m_OutputSize);
    // Band starts 0, 0, 0, 0, 0, 529, 1058; the next would start at 1587.
    EXPECT_EQ(layout.passCount, 7);
}

TEST(JobLayout, EveryPresetRunsAtEveryResolution) {
    for (const std::uint32_t resolution : kHeadResolutions) {
        SCOPED_TRACE(resolution);
        const auto preset = presetGeometry(resolution);
        ASSERT_TRUE(preset.has_value());
        EXPECT_EQ(preset->resolution, resolution);
        EXPECT_NO_THROW(deriveLayout(chartRequest(resolution)));
    }
    EXPECT_FALSE(presetGeometry(700000).has_value());
}

// One change to the chart request and a part of the refusal it has to bring about. The request is
// accepted as it stands, so a refusal is due to that change alone.
struct Refusal {
    const char* name;
    std::function<void(LayoutRequest&)> change;
    const char* message;  // empty: the layout is accepted
};

class LayoutRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(LayoutRefusal, SaysWhatIsWrong) {
    LayoutRequest request = chartRequest();
    GetParam().change(request);
    const std::string expected = GetParam().message;
    // An empty text would be found in any message, so the accepted layouts are dealt with before
    // the search.
    if (expected.empty()) {
        EXPECT_NO_THROW(deriveLayout(request));
        return;
    }
    try {
        deriveLayout(request);
        // FAIL returns from the test rather than throwing a LayoutError, so the handler below sees
        // refusals only. An exception of another type passes it by, and GoogleTest reports that as
        // a failure.
        FAIL() << "accepted; expected: " << expected;
    } catch (const LayoutError& e) {
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
}

// On a pass, nozzle n samples line pass step * pass + line offset + pitch * n. An offset one lower
// gives 529 * 5 - 2117 = 528 for nozzle 0 on pass 5, just before a band that starts at 529. One
// higher gives 529 * 2 - 2115 + 1327 = 270 for the last nozzle on pass 2, just past a band that
// ends at 269. That is why the accepted range has the same number at both ends.
INSTANTIATE_TEST_SUITE_P(
    Geometries, LayoutRefusal,
    ::testing::Values(
        Refusal{"OffsetAboveTheBand", [](LayoutRequest& r) { r.geometry.lineOffset -= 1; },
                "on pass 5 nozzle 0 samples scan line 528, but the band holds scan lines 529 to 1499"},
        Refusal{"OffsetBelowTheBand", [](LayoutRequest& r) { r.geometry.lineOffset += 1; },
                "on pass 2 nozzle 1327 samples scan line 270, but the band holds scan lines 0 to 269"},
        Refusal{"OffsetRangeIsNamed", [](LayoutRequest& r) { r.geometry.lineOffset = 0; },
                "must lie between -2116 and -2116"},
        Refusal{"PitchTwoLeavesOneLineOfSlack",
                [](LayoutRequest& r) {
                    r.geometry.nozzlePitch = 2;
                    r.geometry.passStep = 501;
                    r.geometry.lineOffset = -4 * 501 + 1;
                },
                ""},
        Refusal{"PitchTwoSlackEndsThere",
                [](LayoutRequest& r) {
                    r.geometry.nozzlePitch = 2;
                    r.geometry.passStep = 501;
                    r.geometry.lineOffset = -4 * 501 + 2;
                },
                "but the band holds scan lines"},
        Refusal{"StepLongerThanTheHead",
                [](LayoutRequest& r) {
                    r.geometry.passStep = 1329;
                    // The offset moves along with the step, so that the step is what gets refused:
                    // 1329 would leave a line between two passes that none of the 1328 nozzles
                    // reaches.
                    r.geometry.lineOffset = -4 * 1329;
                },
                "longer than the head (1328 scan lines"},
        Refusal{"BandBufferTooSmall", [](LayoutRequest& r) { r.bandBufferLines = 1327; },
                "a band of 1328 scan lines (1328000 bytes) is larger than the band buffer of 1327000 bytes"},
        Refusal{"InterleaveFoldsColumns", [](LayoutRequest& r) { r.geometry.interleave = 3; }, "interleave 3"},
        Refusal{"InterleaveOne", [](LayoutRequest& r) { r.geometry.interleave = 1; }, ""},
        Refusal{"UnknownResolution", [](LayoutRequest& r) { r.geometry.resolution = 700000; },
                "not one of the head's"},
        Refusal{"ZeroPitch", [](LayoutRequest& r) { r.geometry.nozzlePitch = 0; }, "nozzle pitch 0"},
        Refusal{"StepBeyond16Bits", [](LayoutRequest& r) { r.geometry.passStep = 40000; }, "16-bit field"},
        Refusal{"FifteenPlates",
                [](LayoutRequest& r) {
                    r.plateNumbers.clear();
                    for (int i = 0; i < 15; ++i) r.plateNumbers.push_back(i);
                },
                "1 to 14 plates"},
        Refusal{"PlatesOutOfOrder", [](LayoutRequest& r) { r.plateNumbers = {2, 1}; }, "must ascend"},
        Refusal{"PlateNumberPastThirteen", [](LayoutRequest& r) { r.plateNumbers = {14}; }, "outside 0 to 13"},
        Refusal{"EmptyPage", [](LayoutRequest& r) { r.height = 0; }, "is empty"},
        Refusal{"HeadKeptOffThePage", [](LayoutRequest& r) { r.geometry.lineOffset = -100000; },
                "no pass puts a nozzle on the page: with line offset -100000, pass step 529 and nozzle pitch 1 the "
                "head's 7 passes cover scan lines -100000 to -95499, and the page has lines 0 to 1499"},
        Refusal{"BandBufferOfNoLine", [](LayoutRequest& r) { r.bandBufferLines = 0; },
                "band buffers need at least one scan line (0 asked for)"},
        Refusal{"BandBufferPast32Bits", [](LayoutRequest& r) { r.bandBufferLines = INT64_MAX; },
                "band buffers of 9223372036854775807 scan lines of 1000 pixels are beyond the worker's 32-bit sizes "
                "(at most 4294967 lines)"},
        // No line past the page is stored, so a short page needs a band
        // buffer only as tall as itself.
        Refusal{"BandBufferOfAShortPage",
                [](LayoutRequest& r) {
                    r.height = 300;
                    r.bandBufferLines = 300;
                },
                ""},
        Refusal{"NarrowPage", [](LayoutRequest& r) { r.width = 3; }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JobLayout, PassesEndWhenTheHeadLeavesThePage) {
    // Pitch 2 with one line of slack: on the worker's last pass nozzle 0
    // lies one line past this page, so that pass would print nothing.
    LayoutRequest r = chartRequest();
    r.geometry.nozzlePitch = 2;
    r.geometry.passStep = 501;
    r.geometry.lineOffset = -4 * 501 + 1;
    r.height = 1003;
    const Layout layout = deriveLayout(r);
    // The worker counts pass 6 because its band starts at 2 * 501 = 1002, the page's last line,
    // but nozzle 0 then samples 501 * 6 - 2003 = 1003.
    EXPECT_EQ(passCount(layout.header), 7);
    EXPECT_EQ(layout.passCount, 6);
    EXPECT_FALSE(nozzlesOnPage(layout.header, 6).has_value());
    const auto last = nozzlesOnPage(layout.header, 5);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->first, 0);
    EXPECT_EQ(last->last, 250);  // 501 * 5 - 2003 + 2 * 250 = 1002, the page's last line
    // The presets keep every pass the worker counts.
    EXPECT_EQ(deriveLayout(chartRequest()).passCount, passCount(deriveLayout(chartRequest()).header));
}

TEST(JobLayout, HeaderChecksCoverTheSharedArea) {
    const Layout layout = deriveLayout(chartRequest());
    EXPECT_TRUE(checkLayout(layout.header, layout.mappingSize).empty());

    // Applies one change to a copy of the accepted header and gives the first problem found. With
    // no problem the text is empty and holds none of the phrases looked for, so a change that goes
    // unnoticed fails the test.
    const auto firstProblem = [&](const std::function<void(JobHeader&)>& change, std::size_t mapping) {
        JobHeader h = layout.header;
        change(h);
        const auto problems = checkLayout(h, mapping);
        return problems.empty() ? std::string() : problems.front();
    };
    // The layout's mapping size ends exactly where the output region does, so one byte less cuts
    // into that region.
    EXPECT_NE(firstProblem([](JobHeader&) {}, layout.mappingSize - 1).find("shared job area"), std::string::npos);
    EXPECT_NE(firstProblem([](JobHeader& h) { h.m_OutputOffset = 100; }, layout.mappingSize).find("overlaps"),
              std::string::npos);
    // One record less leaves room for 763 of the 764 records, and record 763, which odd passes
    // reach, would not fit.
    EXPECT_NE(firstProblem([](JobHeader& h) { h.m_PlateStride -= 336; }, layout.mappingSize).find("plate stride"),
              std::string::npos);
    EXPECT_NE(firstProblem([](JobHeader& h) { h.m_PlateMask = 0x7; }, layout.mappingSize).find("plate mask"),
              std::string::npos);
}

TEST(PassParity, FollowsEachResolutionsPassIndices) {
    // The pattern depends on resolution and interleave and need not repeat: at 600000 with
    // interleave 2, passes 1 and 2 are odd and passes 3 to 7 even. With interleave 1, or a
    // resolution the head does not have, no pass is expected to be odd.
    const struct {
        std::uint32_t resolution;
        std::int16_t interleave;
        std::string parities;  // pass index 0 onwards: e even, o odd
    } cases[] = {
        {600000, 2, "eooeeeee"},
        {1200000, 2, "eoeooeoeeee"},
        {900000, 2, "eoeoeo"},
        {1500000, 3, "eoeeoe"},
        {900000, 1, "eeee"},
        {700000, 2, "eeee"},
    };
    for (const auto& c : cases) {
        std::string got;
        for (std::size_t i = 0; i < c.parities.size(); ++i) {
            got += isOddPass(c.resolution, static_cast<std::int32_t>(i), c.interleave) ? 'o' : 'e';
        }
        EXPECT_EQ(got, c.parities) << c.resolution << " interleave " << c.interleave;
    }
}

JobHeader bandHeader(int passStep, int pitch, int totalLines, std::uint32_t resolution = 600000) {
    JobHeader h{};
    h.m_Resolution = resolution;
    h.m_PassStep = static_cast<std::int16_t>(passStep);
    h.m_NozzlePitch = static_cast<std::int16_t>(pitch);
    h.m_Interleave = 2;
    h.m_TotalLines = totalLines;
    h.m_LineOffset = -passDepth(resolution) * passStep;
    return h;
}

TEST(BandTracker, CarryOverCountersMatchTheWorkersArithmetic) {
    // Pass depth 4, step 300, pitch 1, 2000 lines: the carry-over's own figures.
    BandTracker band(bandHeader(300, 1, 2000));
    // From pass 4 on a band starts at 300 * (pass - 4), before that at 0, and it ends 1328 lines
    // after 300 * (pass - 4). Pass 5 starts at 300 and so keeps 1328 - 300 = 1028 lines of pass 4.
    // For pass 8 the band before ended at 2228, but only lines up to the page's end are kept: 2000
    // - 1200 = 800.
    const struct {
        int pass;
        std::int64_t start, needed, stored;
    } expected[] = {
        {0, 0, 128, 0}, {1, 0, 428, 128}, {4, 0, 1328, 1028}, {5, 300, 1328, 1028}, {8, 1200, 1328, 800},
    };
    std::size_t next = 0;
    for (int pass = 0; pass <= 8; ++pass) {
        band.carryOver(pass);
        // The rows must ascend by pass, since only the next one is looked at; a row out of order
        // would go unchecked.
        if (next < std::size(expected) && expected[next].pass == pass) {
            SCOPED_TRACE(pass);
            EXPECT_EQ(band.bandStart(), expected[next].start);
            EXPECT_EQ(band.neededLines(), expected[next].needed);
            EXPECT_EQ(band.storedLines(), expected[next].stored);
            ++next;
        }
        // Passes without a row are filled too, because the next carry-over works from the lines
        // stored here.
        while (band.linesToStore() > 0) {
            band.store();
        }
    }
}

TEST(BandTracker, FeedsEveryLineOfThePageOnceAndInOrder) {
    const struct {
        int step, pitch, lines;
        std::uint32_t resolution;
    } jobs[] = {
        {300, 1, 2000, 600000}, {529, 1, 1500, 600000}, {601, 1, 1500, 1500000},
        {501, 2, 7000, 600000}, {1328, 1, 900, 1200000}, {1, 1, 40, 900000},
    };
    for (const auto& job : jobs) {
        SCOPED_TRACE(testing::Message() << "step " << job.step << " pitch " << job.pitch << " lines " << job.lines);
        const JobHeader h = bandHeader(job.step, job.pitch, job.lines, job.resolution);
        BandTracker band(h);
        std::vector<int> fed(static_cast<std::size_t>(job.lines), 0);
        std::int64_t lastOnPage = -1;
        const int passes = passCount(h);
        for (int pass = 0; pass < passes; ++pass) {
            band.carryOver(pass);
            ASSERT_LT(band.bandStart(), job.lines);
            const std::int64_t toStore = band.linesToStore();
            for (std::int64_t i = 0; i < toStore; ++i) {
                const std::int64_t line = band.nextScanLine();
                // A band line j holds scan line start + j, and the band ends
                // one head height after its start.
                ASSERT_GE(line, band.bandStart());
                ASSERT_LT(line, bandOf(h, pass).end);
                // Lines past the page may come up again, as the carry-over does not keep them:
                // with step 300 and 2000 lines, pass 7 stores up to 2227 and pass 8 goes on from
                // 2000. So only lines of the page are checked for order and counted.
                if (line < job.lines) {
                    ASSERT_GT(line, lastOnPage) << "pass " << pass;
                    lastOnPage = line;
                    ++fed[static_cast<std::size_t>(line)];
                }
                EXPECT_EQ(band.store(), i + 1 == toStore);
            }
        }
        // Counting the entries equal to 1 catches both a line left out and a line stored twice.
        EXPECT_EQ(std::count(fed.begin(), fed.end(), 1), job.lines);
        // The next pass would start past the page.
        EXPECT_GE(bandOf(h, passes).start, job.lines);
    }
}

TEST(BandTracker, StoresOfThePageAloneFeedEveryLineOnce) {
    // What the driver stores: no line past the page. The worker's counters
    // follow, and the carry-over keeps what the page gave.
    const struct {
        // In the last job the first band alone takes in the page: with step 1, pass 0 already
        // reaches 1328 - 4 = 1324 lines, and the page has 40.
        int step, pitch, lines;
    } jobs[] = {{300, 1, 2000}, {529, 1, 1500}, {529, 1000, 30}, {501, 2, 7000}, {1, 1, 40}};
    for (const auto& job : jobs) {
        SCOPED_TRACE(testing::Message() << "step " << job.step << " pitch " << job.pitch << " lines " << job.lines);
        const JobHeader h = bandHeader(job.step, job.pitch, job.lines);
        BandTracker band(h);
        std::vector<int> fed(static_cast<std::size_t>(job.lines), 0);
        // This count can be smaller than the worker's, as passes without a nozzle on the page at
        // the end are left out; the remaining ones still have to take in the whole page.
        for (int pass = 0; pass < passesOnPage(h); ++pass) {
            band.carryOver(pass);
            const std::int64_t toStore = band.linesToStoreOnPage();
            for (std::int64_t i = 0; i < toStore; ++i) {
                const std::int64_t line = band.nextScanLine();
                ASSERT_GE(line, 0);
                ASSERT_LT(line, job.lines);
                ++fed[static_cast<std::size_t>(line)];
                band.store();
            }
        }
        EXPECT_EQ(std::count(fed.begin(), fed.end(), 1), job.lines);
    }
}

}  // namespace
}  // namespace ovra::job
