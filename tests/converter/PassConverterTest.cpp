// A whole pass on the pool against the one-thread form of the reference:
// the region cleared, then every plate converted in plate order. Random
// jobs of several plates, laid out as a parent lays them out and in the
// ways a hostile header can (plates closer than their records reach, other
// interleaves, a region that ends inside a plate, plates past its end), on
// 1, 2 and 8 threads, and on 8 in pieces of 32 columns.

#include "converter/PassConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "converter/Geometry.h"
#include "converter/HeadLineRecord.h"
#include "converter/HeadProfiles.h"
#include "converter/ReferenceKernel.h"

namespace ovra {
namespace {

using Random = std::mt19937_64;

int uniform(Random& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
bool chance(Random& random, double p) { return std::bernoulli_distribution(p)(random); }

void fillRandom(Random& random, std::vector<std::uint8_t>& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + at, &word, std::min<std::size_t>(8, bytes.size() - at));
    }
}

// How the plates' outputs lie in the region.
enum class Layout {
    eAsRecordsReach,  // each plate's output right after the records of the one before
    eWithGaps,        // and some bytes more between them
    eOverlapping,     // closer than their records reach
    eRegionCutShort,  // the region ends inside some plate's records, or before it
};

struct Job {
    std::vector<PlateConversion> plates;
    std::vector<std::vector<std::uint8_t>> bands;
    std::vector<std::vector<InkSpan>> spans;
    std::vector<const InkSpan*> spanPointers;
    // The region lies at regionAt in `memory`, with bytes before and after it.
    std::vector<std::uint8_t> memory;
    std::size_t regionAt = 0;
    std::size_t regionBytes = 0;
    std::string description;
};

Job randomJob(Random& random, Layout layout, std::int16_t interleave) {
    Job job;
    const std::uint32_t resolution = kHeadResolutions[static_cast<std::size_t>(uniform(random, 0, 3))];
    const int plateCount = uniform(random, 1, 4);
    PlateConversion shared{};
    shared.passDepth = passDepth(resolution);
    const auto depth = static_cast<int>(shared.passDepth);
    shared.scans = uniform(random, 0, 3 * depth);
    shared.oddPass = isOddPass(resolution, uniform(random, 0, 9), interleave);
    shared.nozzlePitch = 1;
    shared.passStep = static_cast<std::int16_t>(uniform(random, 1, 1328 / depth));
    shared.interleave = interleave;
    shared.lineOffset = uniform(random, -100, 100) - shared.passStep * std::min(shared.scans, depth);
    shared.lineLength = uniform(random, 40, 500);
    shared.totalLines = 1 << 20;
    const int columns = uniform(random, 1, shared.lineLength + 1100);
    shared.columnCount = columns - kExtraColumns;

    // Records a plate's columns reach, of 336 bytes each.
    const std::size_t converted = static_cast<std::size_t>((columns + 1) / 2);
    const std::size_t reach = (interleave == 1 ? 2 * converted + 1 : converted + 1) * kRecordBytes;
    std::size_t stride = reach;
    switch (layout) {
        case Layout::eAsRecordsReach:
        case Layout::eRegionCutShort:
            stride = interleave == 2 ? converted * kRecordBytes : reach;
            break;
        case Layout::eWithGaps:
            stride = reach + static_cast<std::size_t>(uniform(random, 1, 3000));
            break;
        case Layout::eOverlapping:
            stride = static_cast<std::size_t>(uniform(random, 0, static_cast<int>(reach) - 1));
            break;
    }
    job.regionBytes = stride * static_cast<std::size_t>(plateCount - 1) + reach + static_cast<std::size_t>(uniform(random, 0, 700));
    if (layout == Layout::eRegionCutShort) {
        job.regionBytes = static_cast<std::size_t>(uniform(random, 0, static_cast<int>(job.regionBytes)));
    }
    job.regionAt = 100 + static_cast<std::size_t>(uniform(random, 0, 63));
    job.memory.resize(job.regionAt + job.regionBytes + 100);
    fillRandom(random, job.memory);

    const std::size_t bandBytes = std::size_t{1400} * static_cast<std::size_t>(shared.lineLength);
    for (int i = 0; i < plateCount; ++i) {
        PlateConversion plate = shared;
        const HeadProfileEntry* entry = findHeadProfile(resolution, i % 2 == 0 ? 3 : 0);
        plate.profile = entry != nullptr && entry->profile != nullptr ? *entry->profile : kNoNozzleProfile;
        auto& band = job.bands.emplace_back(bandBytes);
        fillRandom(random, band);
        if (chance(random, 0.3)) {
            // Mostly blank: the ink spans pass over it.
            for (auto& pixel : band) {
                pixel = pixel < 250 ? static_cast<std::uint8_t>(pixel & 63) : pixel;
            }
        }
        auto& spans = job.spans.emplace_back();
        for (std::size_t line = 0; line + 1 <= bandBytes / static_cast<std::size_t>(shared.lineLength); ++line) {
            spans.push_back(findInkSpan(band.data() + line * static_cast<std::size_t>(shared.lineLength),
                                        static_cast<std::size_t>(shared.lineLength)));
        }
        job.spanPointers.push_back(chance(random, 0.8) ? spans.data() : nullptr);
        plate.band = band.data();
        plate.bandBytes = band.size();
        const std::size_t begin = stride * static_cast<std::size_t>(i);
        // A plate's output: from its start to the end of the region, as the
        // converter gives it; none at all past the end.
        plate.output = begin < job.regionBytes ? job.memory.data() + job.regionAt + begin : nullptr;
        plate.outputBytes = begin < job.regionBytes ? job.regionBytes - begin : 0;
        job.plates.push_back(plate);
    }
    job.description = "resolution " + std::to_string(resolution) + ", interleave " + std::to_string(interleave) +
                      ", " + std::to_string(plateCount) + " plates, " + std::to_string(columns) + " columns, stride " +
                      std::to_string(stride) + ", region " + std::to_string(job.regionBytes) + " bytes at " +
                      std::to_string(job.regionAt % 64) + " past a cache line";
    return job;
}

// The region cleared, then every plate in plate order by the reference.
std::vector<std::uint8_t> oneThreadForm(const Job& job, std::vector<std::uint64_t>& leftOut) {
    std::vector<std::uint8_t> memory = job.memory;
    std::fill_n(memory.begin() + static_cast<std::ptrdiff_t>(job.regionAt), job.regionBytes, 0);
    for (PlateConversion plate : job.plates) {
        if (plate.output != nullptr) {
            plate.output = memory.data() + (plate.output - job.memory.data());
        }
        leftOut.push_back(convertPlateReference(plate));
    }
    return memory;
}

struct Scenario {
    const char* name;
    Layout layout;
    std::vector<std::int16_t> interleaves;
    int cases;
};

class PassOnThreads : public ::testing::TestWithParam<Scenario> {};

TEST_P(PassOnThreads, SameBytesAsTheOneThreadFormOnOneTwoAndEightThreads) {
    const Scenario& scenario = GetParam();
    Random random(std::hash<std::string>{}(scenario.name));
    // On eight threads also cut into pieces of one chunk (32 columns) each,
    // as finely as the kernel allows.
    PassConverter converters[] = {PassConverter(4, 1), PassConverter(4, 2), PassConverter(4, 8),
                                  PassConverter(4, 8, 32)};
    for (int i = 0; i < scenario.cases; ++i) {
        const std::int16_t interleave = scenario.interleaves[static_cast<std::size_t>(
            uniform(random, 0, static_cast<int>(scenario.interleaves.size()) - 1))];
        Job job = randomJob(random, scenario.layout, interleave);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + job.description);
        std::vector<std::uint64_t> expectedLeftOut;
        const std::vector<std::uint8_t> expected = oneThreadForm(job, expectedLeftOut);
        for (PassConverter& converter : converters) {
            SCOPED_TRACE(std::to_string(converter.threads()) + " threads");
            const std::vector<std::uint8_t> before = job.memory;
            std::vector<std::uint64_t> leftOut(job.plates.size(), 99);
            converter.convert(job.plates, job.spanPointers, job.memory.data() + job.regionAt, job.regionBytes, leftOut);
            EXPECT_EQ(leftOut, expectedLeftOut);
            const auto differs = std::mismatch(expected.begin(), expected.end(), job.memory.begin());
            ASSERT_TRUE(differs.first == expected.end())
                << "first difference at byte " << (differs.first - expected.begin()) << " (region from " << job.regionAt
                << "): expected " << int(*differs.first) << ", got " << int(*differs.second);
            job.memory = before;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PassOnThreads,
    ::testing::Values(Scenario{"AsAParentLaysThemOut", Layout::eAsRecordsReach, {1, 2}, 12},
                      Scenario{"WithGapsBetweenThePlates", Layout::eWithGaps, {1, 2}, 8},
                      Scenario{"PlatesCloserThanTheirRecordsReach", Layout::eOverlapping, {1, 2}, 8},
                      Scenario{"ARegionThatEndsInsideThePlates", Layout::eRegionCutShort, {1, 2}, 8},
                      Scenario{"OtherInterleaves", Layout::eWithGaps, {0, -1, 3, 4}, 6}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace ovra
