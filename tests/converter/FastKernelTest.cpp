// The fast plate kernel against the reference form: over randomised
// geometries, both must leave the same bytes in the whole output and return
// the same count. And the ink spans that let the fast kernel pass over blank
// lines, against a plain reading of the line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "converter/FastKernel.h"
#include "converter/Geometry.h"
#include "converter/HeadLineRecord.h"
#include "converter/HeadProfiles.h"
#include "converter/ReferenceKernel.h"
#include "tests/converter/EveryTarget.h"

namespace ovra {
namespace {

using test::forEveryTarget;

using Random = std::mt19937_64;

int uniform(Random& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
bool chance(Random& random, double p) { return std::bernoulli_distribution(p)(random); }

// What a band line looks like.
enum class Ink : std::uint8_t {
    eNoise,      // any value 0 to 255
    eThresholds, // only values next to the drop thresholds
    eSparse,     // mostly blank lines, a few dots and runs
    eBlank,      // nothing prints
};

// One scenario of the table: the ranges its random geometries come from.
struct Scenario {
    std::string name;
    std::vector<std::uint32_t> resolutions;
    std::vector<std::int16_t> interleaves;
    int minScansOverDepth;   // scans from depth * this (negative: first passes)
    int maxScansOverDepth;
    int minLineLength;
    int maxLineLength;
    int minLineOffset;
    int maxLineOffset;
    double pageEndChance;    // total lines cut short so that nozzles sample past the page end
    double outputShortChance;  // output region too small for every record
    Ink ink;
    int cases;
};

std::vector<Scenario> scenarios() {
    const std::vector<std::uint32_t> all = {kResolution600, kResolution900, kResolution1200, kResolution1500};
    return {
        {"EveryResolutionInterleaveOneAndTwo", all, {1, 2}, 0, 3, 40, 900, -200, 200, 0.2, 0.2, Ink::eNoise, 48},
        {"FirstPasses", all, {1, 2}, -1, 0, 40, 700, 0, 100, 0.0, 0.0, Ink::eNoise, 16},
        {"PageEnd", all, {1, 2}, 1, 6, 40, 700, -100, 100, 1.0, 0.0, Ink::eThresholds, 16},
        {"RowOffsetsPushSamplesOffThePage", all, {1, 2}, 0, 2, 1, 600, -3000, -800, 0.3, 0.0, Ink::eNoise, 16},
        {"LineLengthsAroundTheVectorWidth", all, {1, 2}, 0, 2, 1, 70, -50, 50, 0.2, 0.2, Ink::eNoise, 32},
        {"SmallOutputRegions", all, {1, 2}, 0, 2, 30, 500, -50, 50, 0.0, 1.0, Ink::eNoise, 24},
        {"SparsePages", all, {1, 2}, 0, 3, 100, 1500, -300, 100, 0.2, 0.2, Ink::eSparse, 24},
        {"BlankBands", all, {1, 2}, 0, 3, 30, 600, -100, 100, 0.0, 0.0, Ink::eBlank, 6},
        {"NoPixelsPerLine", all, {1, 2}, 0, 2, -3, 0, -50, 50, 0.0, 0.0, Ink::eNoise, 6},
        {"OtherInterleaves", all, {0, -1, -2, 3, 4, 7}, 0, 2, 30, 500, -50, 50, 0.2, 0.3, Ink::eNoise, 24},
    };
}

// A profile from the tables, or one of random windows (some empty, some
// reaching past the ends of a row).
PlateProfile randomProfile(Random& random, std::uint32_t resolution) {
    const int pick = uniform(random, 0, 3);
    if (pick < 2) {
        const HeadProfileEntry* entry = findHeadProfile(resolution, pick == 0 ? 0 : 3);
        if (entry != nullptr && entry->profile != nullptr) {
            return *entry->profile;
        }
    }
    PlateProfile profile{};
    for (int k = 0; k < kNozzleRows; ++k) {
        profile.m_Start0[k] = static_cast<std::int16_t>(uniform(random, -3, 170));
        profile.m_End0[k] = static_cast<std::int16_t>(uniform(random, -3, 170));
        profile.m_Start1[k] = static_cast<std::int16_t>(uniform(random, -3, 170));
        profile.m_End1[k] = static_cast<std::int16_t>(uniform(random, -3, 170));
    }
    return profile;
}

// Random bytes, eight from each draw (the band is large and the test also
// runs unoptimised under the sanitizers).
void fillRandom(Random& random, std::vector<std::uint8_t>& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + at, &word, std::min<std::size_t>(8, bytes.size() - at));
    }
}

void fillBand(Random& random, Ink ink, std::int32_t lineLength, std::vector<std::uint8_t>& band) {
    static constexpr std::uint8_t kThresholds[] = {0, 63, 64, 127, 128, 191, 192, 255};
    fillRandom(random, band);
    switch (ink) {
        case Ink::eNoise:
            return;
        case Ink::eThresholds:
            for (auto& pixel : band) {
                pixel = kThresholds[pixel % 8];
            }
            return;
        case Ink::eBlank:
            for (auto& pixel : band) {
                pixel &= 63;
            }
            return;
        case Ink::eSparse:
            break;
    }
    // Blank lines with light noise below 64; one line in six carries a few
    // runs and dots, some at the very ends of the line.
    for (auto& pixel : band) {
        pixel = pixel < 26 ? (pixel & 63) : 0;
    }
    if (lineLength <= 0) {
        return;
    }
    const auto length = static_cast<std::size_t>(lineLength);
    for (std::size_t line = 0; (line + 1) * length <= band.size(); ++line) {
        if (!chance(random, 1.0 / 6)) {
            continue;
        }
        std::uint8_t* at = band.data() + line * length;
        for (int run = uniform(random, 1, 3); run > 0; --run) {
            const int edge = uniform(random, 0, 3);
            const std::size_t begin = edge == 0 ? 0 : static_cast<std::size_t>(uniform(random, 0, lineLength - 1));
            const std::size_t end =
                edge == 1 ? length : std::min(length, begin + static_cast<std::size_t>(uniform(random, 1, 40)));
            for (std::size_t x = begin; x < end; ++x) {
                at[x] = static_cast<std::uint8_t>(64 + x % 192);
            }
        }
    }
}

std::vector<InkSpan> inkSpans(const std::vector<std::uint8_t>& band, std::int32_t lineLength) {
    std::vector<InkSpan> spans;
    if (lineLength <= 0) {
        return spans;
    }
    const auto length = static_cast<std::size_t>(lineLength);
    for (std::size_t line = 0; (line + 1) * length <= band.size(); ++line) {
        spans.push_back(findInkSpan(band.data() + line * length, length));
    }
    return spans;
}

struct Geometry {
    PlateConversion conversion{};
    std::vector<std::uint8_t> band;
    std::size_t outputBytes = 0;
    std::string description;
};

Geometry randomGeometry(Random& random, const Scenario& scenario) {
    Geometry g;
    PlateConversion& c = g.conversion;
    const std::uint32_t resolution = scenario.resolutions[static_cast<std::size_t>(
        uniform(random, 0, static_cast<int>(scenario.resolutions.size()) - 1))];
    c.passDepth = passDepth(resolution);
    const auto depth = static_cast<int>(c.passDepth);
    c.interleave = scenario.interleaves[static_cast<std::size_t>(
        uniform(random, 0, static_cast<int>(scenario.interleaves.size()) - 1))];
    c.scans = uniform(random, std::max(0, depth * scenario.minScansOverDepth),
                      depth * scenario.maxScansOverDepth + (scenario.minScansOverDepth < 0 ? depth - 1 : 0));
    // The pass index within its cycle decides the parity, as a job's would.
    const int passIndex = uniform(random, 0, 9);
    c.oddPass = isOddPass(resolution, passIndex, c.interleave);
    c.profile = randomProfile(random, resolution);
    c.nozzlePitch = static_cast<std::int16_t>(uniform(random, 1, 3));
    c.passStep = static_cast<std::int16_t>(uniform(random, 1, 1328 * c.nozzlePitch / depth + 1));
    c.lineOffset = uniform(random, scenario.minLineOffset, scenario.maxLineOffset);
    c.lineLength = uniform(random, scenario.minLineLength, scenario.maxLineLength);

    const std::int32_t head = headHeight(c.nozzlePitch);
    const std::int32_t firstLine = c.passStep * c.scans + c.lineOffset;
    c.totalLines = firstLine + head + uniform(random, 0, 2000);
    if (chance(random, scenario.pageEndChance)) {
        c.totalLines = std::max(0, firstLine + uniform(random, -100, head));
    }
    // Columns converted: from none at all up to well past the line; odd and
    // even counts.
    const int columns = chance(random, 0.05) ? uniform(random, -20, 0) : uniform(random, 1, c.lineLength + 1200);
    c.columnCount = columns - kExtraColumns;

    // The band holds about one head height, sometimes a few lines less than
    // the nozzles reach, and a part line at the end.
    const std::int64_t lines = std::max(0, head + uniform(random, -40, 40));
    g.band.resize(c.lineLength > 0
                      ? static_cast<std::size_t>(lines * c.lineLength + uniform(random, 0, c.lineLength - 1))
                      : static_cast<std::size_t>(uniform(random, 0, 5000)));
    fillBand(random, scenario.ink, c.lineLength, g.band);

    const std::int64_t total = columns > 0 ? (columns + 1) / 2 : 0;
    const std::int64_t records = c.interleave == 1 ? 2 * total + 1 : total + 1;
    g.outputBytes = static_cast<std::size_t>(records) * kRecordBytes;
    if (chance(random, scenario.outputShortChance)) {
        g.outputBytes = static_cast<std::size_t>(uniform(random, 0, static_cast<int>(g.outputBytes)));
    }

    g.description = "resolution " + std::to_string(resolution) + ", interleave " + std::to_string(c.interleave) +
                    ", scans " + std::to_string(c.scans) + (c.oddPass ? " odd" : " even") + ", pitch " +
                    std::to_string(c.nozzlePitch) + ", step " + std::to_string(c.passStep) + ", offset " +
                    std::to_string(c.lineOffset) + ", line " + std::to_string(c.lineLength) + ", total lines " +
                    std::to_string(c.totalLines) + ", columns " + std::to_string(columns) + ", band " +
                    std::to_string(g.band.size()) + " bytes, output " + std::to_string(g.outputBytes) + " bytes";
    return g;
}

// Index of the first byte where two outputs differ, as text for a failure.
std::string firstDifference(const std::vector<std::uint8_t>& expected, const std::vector<std::uint8_t>& actual) {
    if (expected.size() != actual.size()) {
        return "sizes differ";
    }
    if (expected.empty() || std::memcmp(expected.data(), actual.data(), expected.size()) == 0) {
        return {};
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) {
            return "record " + std::to_string(i / kRecordBytes) + " byte " + std::to_string(i % kRecordBytes) +
                   ": expected " + std::to_string(expected[i]) + ", got " + std::to_string(actual[i]);
        }
    }
    return {};
}

// [0, columns) cut at random places (some at whole chunks of 32, some
// anywhere, sometimes not at all), the pieces in random order.
std::vector<std::pair<std::int32_t, std::int32_t>> randomPieces(Random& random, std::int32_t columns) {
    std::vector<std::int32_t> cuts = {0, columns};
    for (int i = uniform(random, 0, 5); i > 0 && columns > 0; --i) {
        const int cut = uniform(random, 0, columns);
        cuts.push_back(chance(random, 0.5) ? cut / 32 * 32 : cut);
    }
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::pair<std::int32_t, std::int32_t>> pieces;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        pieces.emplace_back(cuts[i], cuts[i + 1]);
    }
    std::shuffle(pieces.begin(), pieces.end(), random);
    return pieces;
}

class FastKernelMatchesReference : public ::testing::TestWithParam<Scenario> {};

TEST_P(FastKernelMatchesReference, SameBytesAndSameCount) {
    const Scenario& scenario = GetParam();
    Random random(std::hash<std::string>{}(scenario.name));
    for (int i = 0; i < scenario.cases; ++i) {
        Geometry g = randomGeometry(random, scenario);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + g.description);
        PlateConversion plate = g.conversion;
        plate.band = g.band.data();
        plate.bandBytes = g.band.size();
        plate.outputBytes = g.outputBytes;

        // Output that does not start out zero: records the pass does not
        // convert must come through untouched.
        std::vector<std::uint8_t> before(g.outputBytes);
        fillRandom(random, before);
        std::vector<std::uint8_t> expected = before;
        plate.output = expected.data();
        const std::uint64_t expectedLeftOut = convertPlateReference(plate);

        std::vector<std::uint8_t> zeroExpected(g.outputBytes, 0);
        plate.output = zeroExpected.data();
        ASSERT_EQ(convertPlateReference(plate), expectedLeftOut);
        const std::vector<InkSpan> spans = inkSpans(g.band, plate.lineLength);

        forEveryTarget([&] {
            std::vector<std::uint8_t> actual = before;
            plate.output = actual.data();
            EXPECT_EQ(convertPlateFast(plate), expectedLeftOut);
            ASSERT_EQ(firstDifference(expected, actual), "");

            // With the ink spans of the band and an output that starts zero,
            // as the converter runs it.
            std::vector<std::uint8_t> zeroActual(g.outputBytes, 0);
            plate.output = zeroActual.data();
            KernelScratch scratch;
            EXPECT_EQ(convertPlateFast(plate, spans.empty() ? nullptr : spans.data(), true, scratch), expectedLeftOut);
            ASSERT_EQ(firstDifference(zeroExpected, zeroActual), "");

            // Written as a whole stretch, in pieces cut anywhere and
            // converted in any order: the stretch is the zero output with
            // the reference's records, and nothing after it is touched.
            if (plate.interleave != 1 && plate.interleave != 2) {
                return;
            }
            std::vector<std::uint8_t> pieced = before;
            plate.output = pieced.data();
            PlatePlan plan;
            EXPECT_EQ(plan.prepare(plate, spans.empty() ? nullptr : spans.data(), RecordWrites::eWholeStretch),
                      expectedLeftOut);
            const std::int64_t limit = columnLimit(plate.columnCount);
            const std::int64_t fit = limit > 0 ? (limit + 1) / 2 - static_cast<std::int64_t>(expectedLeftOut) : 0;
            const std::int64_t fittingRecords = static_cast<std::int64_t>(g.outputBytes / kRecordBytes);
            const std::int64_t stretchRecords = plate.interleave == 2 ? fit : std::min(fittingRecords, 2 * fit);
            ASSERT_EQ(plan.columns(), fit);
            ASSERT_EQ(plan.stretchBytes(), static_cast<std::uint64_t>(stretchRecords) * kRecordBytes);
            // Every record lies inside the stretch, so the stretch is what
            // the reference left in the output that started zero.
            std::vector<std::uint8_t> stretchExpected = before;
            std::copy_n(zeroExpected.begin(), plan.stretchBytes(), stretchExpected.begin());
            for (const auto& [begin, end] : randomPieces(random, plan.columns())) {
                convertColumns(plan, begin, end, scratch);
            }
            ASSERT_EQ(firstDifference(stretchExpected, pieced), "");
        });
        if (HasFatalFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RandomGeometries, FastKernelMatchesReference, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// A job-sized pass: a line of some thousand bytes, every nozzle in use.
TEST(FastKernel, FullSizedPassMatchesReference) {
    Random random(7);
    PlateConversion plate{};
    plate.scans = 9;
    plate.passDepth = 4;
    plate.oddPass = true;
    plate.passStep = 332;
    plate.nozzlePitch = 1;
    plate.interleave = 2;
    plate.lineOffset = -37;
    plate.lineLength = 4099;
    plate.totalLines = 100000;
    plate.columnCount = 4099;
    plate.profile = *findHeadProfile(kResolution600, 3)->profile;
    std::vector<std::uint8_t> band(static_cast<std::size_t>(1328 * plate.lineLength));
    fillRandom(random, band);
    plate.band = band.data();
    plate.bandBytes = band.size();
    std::vector<std::uint8_t> expected((4099 + 1056) / 2 * kRecordBytes + kRecordBytes, 0x5A);
    const std::vector<std::uint8_t> before = expected;
    plate.outputBytes = expected.size();
    plate.output = expected.data();
    const std::uint64_t leftOut = convertPlateReference(plate);
    forEveryTarget([&] {
        std::vector<std::uint8_t> actual = before;
        plate.output = actual.data();
        EXPECT_EQ(convertPlateFast(plate), leftOut);
        EXPECT_EQ(firstDifference(expected, actual), "");
    });
}

struct SpanCase {
    const char* name;
    std::vector<std::uint8_t> line;
    InkSpan span;
};

TEST(FindInkSpan, TableOfLines) {
    std::vector<std::uint8_t> wide(200, 63);
    wide[130] = 64;
    std::vector<std::uint8_t> wideBoth(200, 0);
    wideBoth[0] = 200;
    wideBoth[199] = 128;
    const std::vector<SpanCase> cases = {
        {"empty", {}, {0, 0}},
        {"below 64 only", {0, 1, 63, 62, 0}, {0, 0}},
        {"one pixel of 64", {0, 0, 64, 0}, {2, 3}},
        {"first and last byte", {255, 0, 0, 192}, {0, 4}},
        {"values 128 and 191", {0, 128, 5, 191, 63}, {1, 4}},
        {"past the first whole chunk", wide, {130, 131}},
        {"both ends of a long line", wideBoth, {0, 200}},
    };
    for (const SpanCase& c : cases) {
        EXPECT_EQ(findInkSpan(c.line.data(), c.line.size()), c.span) << c.name;
    }
}

TEST(FindInkSpan, MatchesAPlainReadingOfRandomLines) {
    Random random(11);
    for (int i = 0; i < 2000; ++i) {
        const auto length = static_cast<std::size_t>(uniform(random, 0, 400));
        std::vector<std::uint8_t> line(length);
        for (auto& pixel : line) {
            pixel = static_cast<std::uint8_t>(uniform(random, 0, 63));
        }
        for (int dots = uniform(random, 0, 3); dots > 0 && length > 0; --dots) {
            line[static_cast<std::size_t>(uniform(random, 0, static_cast<int>(length) - 1))] =
                static_cast<std::uint8_t>(uniform(random, 64, 255));
        }
        InkSpan expected{0, 0};
        for (std::size_t x = 0; x < length; ++x) {
            if (line[x] >= 64) {
                if (expected.blank()) {
                    expected.begin = static_cast<std::int32_t>(x);
                }
                expected.end = static_cast<std::int32_t>(x + 1);
            }
        }
        ASSERT_EQ(findInkSpan(line.data(), length), expected) << "length " << length;
    }
}

}  // namespace
}  // namespace ovra
