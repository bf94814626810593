// The converter's note of where each band line holds ink: set by the store,
// moved by the carry-over, cleared with the band; and the conversion that
// passes over blank lines, pass after pass, against the reference kernel on
// the converter's own band buffers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "converter/BandConverter.h"
#include "converter/FastKernel.h"
#include "converter/Geometry.h"
#include "converter/HeadLineRecord.h"
#include "converter/HeadProfiles.h"
#include "converter/ReferenceKernel.h"
#include "tests/converter/ConverterFixture.h"
#include "tests/converter/KernelSupport.h"

namespace ovra::test {
namespace {

using Random = std::mt19937;

// Every line of every band buffer has the ink span of what it holds.
void expectSpansDescribeTheBands(const BandConverter& converter, std::int32_t plates, std::int32_t lineLength) {
    for (std::int32_t plate = 0; plate < plates; ++plate) {
        const auto band = converter.bandBuffer(plate);
        const auto spans = converter.inkSpans(plate);
        ASSERT_EQ(spans.size(), band.size() / static_cast<std::size_t>(lineLength)) << "plate " << plate;
        for (std::size_t line = 0; line < spans.size(); ++line) {
            ASSERT_EQ(spans[line], findInkSpan(band.data() + line * static_cast<std::size_t>(lineLength),
                                               static_cast<std::size_t>(lineLength)))
                << "plate " << plate << " line " << line;
        }
    }
}

struct StoredLine {
    const char* name;
    std::vector<std::pair<int, std::uint8_t>> pixels;  // (x, value) on a blank line of 100 bytes
    InkSpan span;
};

using InkSpans = ConverterTest;

TEST_F(InkSpans, TheStoreNotesWhereEachLineHoldsInk) {
    const std::vector<StoredLine> lines = {
        {"blank", {}, {0, 0}},
        {"only values below 64", {{0, 63}, {50, 1}, {99, 63}}, {0, 0}},
        {"a dot at the first pixel", {{0, 64}}, {0, 1}},
        {"a dot at the last pixel", {{99, 255}}, {99, 100}},
        {"two dots with light noise around", {{10, 30}, {12, 128}, {70, 191}, {80, 20}}, {12, 71}},
    };
    BandConverter& converter = start(validHeader(2, 100));
    converter.carryOut();
    for (const StoredLine& line : lines) {
        std::vector<std::uint8_t> first(100, 0);
        for (const auto& [x, value] : line.pixels) {
            first[static_cast<std::size_t>(x)] = value;
        }
        // The second plate's line is the first one mirrored.
        std::vector<std::uint8_t> second(first.rbegin(), first.rend());
        writeLine(0, first);
        writeLine(1, second);
        converter.store();
        const auto at = static_cast<std::size_t>(converter.storedLines() - 1);
        EXPECT_EQ(converter.inkSpans(0)[at], line.span) << line.name;
        const InkSpan mirrored = line.span.blank() ? InkSpan{0, 0} : InkSpan{100 - line.span.end, 100 - line.span.begin};
        EXPECT_EQ(converter.inkSpans(1)[at], mirrored) << line.name;
    }
}

// Geometries whose carry-overs move lines in every way the converter knows.
struct JobCase {
    const char* name;
    std::int16_t passStep;
    std::int32_t lineOffset;
    std::int64_t bandLines;
    std::int32_t totalLines;
    int passes;
};

class SpansInStep : public ConverterTest, public testing::WithParamInterface<JobCase> {};

TEST_P(SpansInStep, AfterEveryStoreAndCarryOver) {
    const JobCase& c = GetParam();
    constexpr std::int32_t kLength = 96;
    JobHeader h = validHeader(2, kLength, -1056);
    h.m_PassStep = c.passStep;
    h.m_LineOffset = c.lineOffset;
    h.m_BandBufferSize = c.bandLines * kLength;
    h.m_TotalLines = c.totalLines;
    BandConverter& converter = start(h);
    ASSERT_TRUE(converter.isReady());
    expectSpansDescribeTheBands(converter, 2, kLength);

    Random random(static_cast<std::uint32_t>(c.passStep) * 31u + static_cast<std::uint32_t>(c.bandLines));
    std::vector<std::uint8_t> line(kLength);
    for (int pass = 0; pass < c.passes; ++pass) {
        SCOPED_TRACE(testing::Message() << "pass " << pass);
        converter.carryOut();
        expectSpansDescribeTheBands(converter, 2, kLength);
        for (int stores = 0; stores < 2000; ++stores) {
            // Mostly blank lines; some with a run of ink somewhere.
            for (std::int32_t plate = 0; plate < 2; ++plate) {
                std::fill(line.begin(), line.end(), std::uint8_t{0});
                if (random() % 4 == 0) {
                    const std::size_t begin = random() % kLength;
                    const std::size_t end = std::min<std::size_t>(kLength, begin + 1 + random() % 30);
                    std::fill(line.begin() + static_cast<std::ptrdiff_t>(begin),
                              line.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{200});
                }
                writeLine(plate, line);
            }
            if (converter.store() == 1) {
                break;
            }
        }
        expectSpansDescribeTheBands(converter, 2, kLength);
        converter.convertAllPlate();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, SpansInStep,
    testing::Values(JobCase{"band slides a quarter head per pass", 332, -1328, 1328, 3000, 12},
                    JobCase{"band buffer shorter than the head", 300, -1200, 1000, 2000, 9},
                    JobCase{"band runs past the page end and is cleared", 300, -1200, 1328, 1500, 12}),
    [](const testing::TestParamInfo<JobCase>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// A backward pass step against the move done line by line, lowest line
// first, as the one-line carry-out buffer did it.
TEST_F(InkSpans, LinesThatMoveTowardsTheEndAreMovedLowestFirst) {
    constexpr std::int32_t kLength = 40;
    JobHeader h = validHeader(1, kLength, -1056);
    h.m_PassStep = -300;
    h.m_LineOffset = 0;
    h.m_BandBufferSize = std::int64_t{2000} * kLength;
    h.m_TotalLines = 100000;
    BandConverter& converter = start(h);
    // After one pass: scans 1, start (1 - 4) x -300 = 900, previous start 1200.
    converter.convertAllPlate();
    std::vector<std::uint8_t> line(kLength);
    for (int j = 0; j < 2000; ++j) {
        // Every seventh line blank, the others inked from a column of their own.
        std::fill(line.begin(), line.end(), std::uint8_t{0});
        if (j % 7 != 0) {
            std::fill(line.begin() + j % kLength, line.end(), static_cast<std::uint8_t>(64 + j % 190));
        }
        storeLine(line);
    }
    std::vector<std::uint8_t> expected(converter.bandBuffer(0).begin(), converter.bandBuffer(0).end());
    converter.carryOut();
    ASSERT_EQ(converter.storedLines(), 1628);  // previous end 2528 less the start 900
    for (std::size_t j = 300; j < 1628 && j < 2000; ++j) {
        std::memcpy(expected.data() + j * kLength, expected.data() + (j - 300) * kLength, kLength);
    }
    const auto band = converter.bandBuffer(0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), band.begin()));
    expectSpansDescribeTheBands(converter, 1, kLength);
}

// Conversions of sparse pages through the converter against the reference
// kernel run on the converter's own band buffers.
struct PageCase {
    const char* name;
    std::int16_t interleave;
    std::uint32_t plateStride;  // 0: room for every record of a plate
    double inkedLines;          // share of lines with ink
};

class SparsePages : public ConverterTest, public testing::WithParamInterface<PageCase> {};

TEST_P(SparsePages, ConvertAsTheReferenceDoes) {
    const PageCase& c = GetParam();
    constexpr std::int32_t kLength = 300;
    constexpr std::int32_t kColumns = 300;
    JobHeader h = validHeader(3, kLength, kColumns);
    h.m_Interleave = c.interleave;
    const std::int32_t limit = kColumns + kExtraColumns;
    const std::uint32_t records = static_cast<std::uint32_t>(c.interleave == 1 ? limit + 2 : limit / 2 + 1);
    h.m_PlateStride = c.plateStride != 0 ? c.plateStride : records * 336;
    h.m_OutputSize = std::uint64_t{h.m_PlateStride} * 2 + std::uint64_t{records} * 336;
    install(R"(<BlkList><Plate color="0" mode="3"/><Plate color="1" mode="0"/><Plate color="2" mode="3"/></BlkList>)");
    BandConverter& converter = start(h);
    ASSERT_TRUE(converter.isReady());

    Random random(static_cast<std::uint32_t>(c.interleave) * 7u + h.m_PlateStride);
    std::vector<std::uint8_t> line(kLength);
    for (int pass = 0; pass < 10; ++pass) {
        SCOPED_TRACE(testing::Message() << "pass " << pass);
        converter.carryOut();
        for (int stores = 0; stores < 2000; ++stores) {
            for (std::int32_t plate = 0; plate < 3; ++plate) {
                std::fill(line.begin(), line.end(), std::uint8_t{0});
                if (std::uniform_real_distribution<double>(0, 1)(random) < c.inkedLines) {
                    const std::size_t begin = random() % kLength;
                    const std::size_t end = std::min<std::size_t>(kLength, begin + 1 + random() % 60);
                    for (std::size_t x = begin; x < end; ++x) {
                        line[x] = static_cast<std::uint8_t>(random());
                    }
                }
                writeLine(plate, line);
            }
            if (converter.store() == 1) {
                break;
            }
        }

        // The reference pass: the region cleared, then each plate in turn.
        std::vector<std::uint8_t> expected(output().size(), 0);
        for (std::int32_t plate = 0; plate < 3; ++plate) {
            const auto band = converter.bandBuffer(plate);
            const auto region = std::span(expected).subspan(std::size_t{h.m_PlateStride} * static_cast<std::size_t>(plate));
            const PlateConversion reference = conversionFor(h, converter.scans(), converter.passIndex(), band, region,
                                                            converter.profiles()[static_cast<std::size_t>(plate)]);
            convertPlateReference(reference);
        }
        converter.convertAllPlate();
        const auto actual = output();
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), actual.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, SparsePages,
    testing::Values(PageCase{"interleave 2", 2, 0, 0.2}, PageCase{"interleave 1", 1, 0, 0.2},
                    PageCase{"blank pages", 2, 0, 0.0}, PageCase{"dense lines", 1, 0, 1.0},
                    // Each plate's records reach into the next plate's output,
                    // whose blank records must still overwrite them.
                    PageCase{"plates overlapping", 2, 100 * 336, 0.3},
                    PageCase{"plates overlapping, interleave 1", 1, 300 * 336, 0.3}),
    [](const testing::TestParamInfo<PageCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (ch == ' ' || ch == ',') {
                ch = '_';
            }
        }
        return name;
    });

}  // namespace
}  // namespace ovra::test
