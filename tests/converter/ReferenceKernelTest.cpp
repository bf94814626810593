// The reference plate conversion on bands and outputs of the test's own:
// single lit pixels worked out by hand, the edges of the page and of the
// band, the column parity and where records land.

#include "converter/ReferenceKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "converter/Geometry.h"
#include "converter/HeadProfiles.h"
#include "tests/converter/KernelSupport.h"

namespace ovra {
namespace {

using test::firingNozzles;
using test::KernelJob;
using test::recordDrop;

// With the defaults (pass 0, line offset 0, pitch 1) nozzle n looks at band
// line n; its pixel column is the column plus its row's offset.
std::int32_t pixelOf(std::int32_t column, int nozzle) { return column + kRowColumnOffset[nozzle % 8]; }

constexpr std::int32_t kColumn = 600;  // every row's pixel lies on the page

TEST(ReferenceKernel, PacksFourNozzlesHighestBitsFirst) {
    KernelJob job;
    const std::uint8_t pixels[4] = {200, 10, 100, 150};  // drops 3, 0, 1, 2
    for (int n = 0; n < 4; ++n) {
        job.setPixel(n, pixelOf(kColumn, n), pixels[n]);
    }
    EXPECT_EQ(job.run(), 0u);
    const std::uint8_t* record = job.record(kColumn);
    EXPECT_EQ(record[0], 0xC6);
    EXPECT_TRUE(std::all_of(record + 1, record + 332, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(storedRecordSums(record).first, 0xC600);
    EXPECT_EQ(storedRecordSums(record).second, 0x0000);
}

struct SingleNozzleCase {
    int nozzle;
    std::size_t byte;
    std::uint8_t value;
    std::uint8_t sums[4];  // bytes 332 to 335
};

void PrintTo(const SingleNozzleCase& c, std::ostream* out) { *out << "nozzle " << c.nozzle; }

class OneLitNozzle : public testing::TestWithParam<SingleNozzleCase> {};

TEST_P(OneLitNozzle, FillsOneByteAndItsHalfsSum) {
    const SingleNozzleCase& c = GetParam();
    KernelJob job;
    job.setPixel(c.nozzle, pixelOf(kColumn, c.nozzle), 255);
    job.run();
    const std::uint8_t* record = job.record(kColumn);
    for (std::size_t i = 0; i < 332; ++i) {
        ASSERT_EQ(record[i], i == c.byte ? c.value : 0) << "byte " << i;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(record[332 + i], c.sums[i]) << "sum byte " << i;
    }
    EXPECT_EQ(firingNozzles(record), std::vector<int>{c.nozzle});
    // The neighbouring columns of the pass see nothing of it.
    EXPECT_TRUE(firingNozzles(job.record(kColumn - 2)).empty());
    EXPECT_TRUE(firingNozzles(job.record(kColumn + 2)).empty());
}

INSTANTIATE_TEST_SUITE_P(Nozzles, OneLitNozzle,
                         testing::Values(SingleNozzleCase{0, 0, 0xC0, {0xC0, 0x00, 0x00, 0x00}},
                                         SingleNozzleCase{664, 2, 0xC0, {0x00, 0x00, 0xC0, 0x00}},
                                         SingleNozzleCase{7, 1, 0x03, {0x00, 0x03, 0x00, 0x00}},
                                         SingleNozzleCase{8, 4, 0xC0, {0xC0, 0x00, 0x00, 0x00}},
                                         SingleNozzleCase{663, 329, 0x03, {0x00, 0x03, 0x00, 0x00}},
                                         SingleNozzleCase{1327, 331, 0x03, {0x00, 0x00, 0x00, 0x03}}));

TEST(ReferenceKernel, AColumnWhereEveryNozzleGivesThreeIsAllOnes) {
    KernelJob job;
    for (int n = 0; n < 1328; ++n) {
        job.setPixel(n, pixelOf(kColumn, n), 192);
    }
    job.run();
    const std::uint8_t* record = job.record(kColumn);
    EXPECT_TRUE(std::all_of(record, record + 332, [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(record[332], 0xFF);
    EXPECT_EQ(record[333], 0xAD);
    EXPECT_EQ(record[334], 0xFF);
    EXPECT_EQ(record[335], 0xAD);
}

TEST(ReferenceKernel, DropValueThresholds) {
    struct Case {
        std::uint8_t pixel;
        int drop;
    };
    for (const Case c : {Case{63, 0}, Case{64, 1}, Case{127, 1}, Case{128, 2}, Case{191, 2}, Case{192, 3}}) {
        KernelJob job;
        job.conversion.columnCount = kColumn + 2 - 1056;
        job.setPixel(0, pixelOf(kColumn, 0), c.pixel);
        job.run();
        EXPECT_EQ(recordDrop(job.record(kColumn), 0), c.drop) << int{c.pixel};
    }
}

// Whole page inked: which nozzles fire then depends only on geometry.
KernelJob inkedJob() {
    KernelJob job;
    std::fill(job.band.begin(), job.band.end(), 255);
    return job;
}

TEST(ReferenceKernel, RowOffsetsLeftOfColumnZeroGiveNothing) {
    // At column 100 only rows 3 (-40) and 7 (0) land on the page.
    KernelJob job = inkedJob();
    job.run();
    const std::vector<int> fired = firingNozzles(job.record(100));
    ASSERT_EQ(fired.size(), 2u * 166u);
    for (int n : fired) {
        EXPECT_TRUE(n % 8 == 3 || n % 8 == 7) << n;
    }
    // Every packed byte holds one of those rows' nozzles at drop 3: 0x03.
    EXPECT_EQ(job.record(100)[0], 0x03);
    EXPECT_EQ(storedRecordSums(job.record(100)).first, 0xF9F9);  // 83 x 0x0303
}

TEST(ReferenceKernel, PixelColumnsPastTheLineEndGiveNothing) {
    // 1200 pixels a line: at column 1238 row 7 (offset 0) is off the line,
    // row 3 (offset -40, pixel 1198) still on it.
    KernelJob job = inkedJob();
    job.conversion.columnCount = 1240 - 1056;
    job.output.assign(1240 * kRecordBytes, 0);
    job.run();
    EXPECT_EQ(recordDrop(job.record(1238), 7), 0);
    EXPECT_EQ(recordDrop(job.record(1238), 3), 3);
    EXPECT_EQ(recordDrop(job.record(1198), 7), 3);
    EXPECT_EQ(recordDrop(job.record(1200), 7), 0);
}

struct PageEdgeCase {
    const char* name;
    std::int32_t lineOffset;
    std::int32_t totalLines;
    int firstFiring;  // nozzles below stay silent
    int lastFiring;   // nozzles above stay silent
};

void PrintTo(const PageEdgeCase& c, std::ostream* out) { *out << c.name; }

class PageEdges : public testing::TestWithParam<PageEdgeCase> {};

TEST_P(PageEdges, ScanLinesOffThePageGiveNothing) {
    const PageEdgeCase& c = GetParam();
    KernelJob job = inkedJob();
    job.conversion.lineOffset = c.lineOffset;
    job.conversion.totalLines = c.totalLines;
    job.conversion.columnCount = kColumn + 2 - 1056;
    // Band line 0 is scan line 0 on pass 0, so a negative offset reads
    // before the page and the band.
    job.run();
    const std::vector<int> fired = firingNozzles(job.record(kColumn));
    ASSERT_FALSE(fired.empty());
    EXPECT_EQ(fired.front(), c.firstFiring);
    EXPECT_EQ(fired.back(), c.lastFiring);
    EXPECT_EQ(fired.size(), static_cast<std::size_t>(c.lastFiring - c.firstFiring + 1));
}

INSTANTIATE_TEST_SUITE_P(Lines, PageEdges,
                         testing::Values(PageEdgeCase{"whole head", 0, 2000, 0, 1327},
                                         PageEdgeCase{"before line 0", -5, 2000, 5, 1327},
                                         PageEdgeCase{"at the last line", 0, 1000, 0, 999},
                                         PageEdgeCase{"both", -5, 1000, 5, 1004}));

TEST(ReferenceKernel, LinesTheBandBufferDoesNotHoldReadAsZero) {
    KernelJob job = inkedJob();
    job.band.resize(700 * 1200 + 1199);  // 700 whole lines and a part line
    job.run();
    const std::vector<int> fired = firingNozzles(job.record(kColumn));
    ASSERT_FALSE(fired.empty());
    EXPECT_EQ(fired.back(), 699);
}

struct BandStartCase {
    std::int32_t scans;
    std::int32_t lineOffset;
    std::int64_t litBandLine;
    int nozzle;
};

void PrintTo(const BandStartCase& c, std::ostream* out) {
    *out << "pass " << c.scans << ", line offset " << c.lineOffset;
}

class BandStartOfPass : public testing::TestWithParam<BandStartCase> {};

TEST_P(BandStartOfPass, MapsScanLinesOntoBandLines) {
    // Depth 4, step 300: band line 0 holds scan line max(0, (scans - 4) x 300).
    const BandStartCase& c = GetParam();
    KernelJob job;
    job.conversion.scans = c.scans;
    job.conversion.lineOffset = c.lineOffset;
    job.conversion.totalLines = 100000;
    job.conversion.columnCount = kColumn + 2 - 1056;
    job.setPixel(c.litBandLine, pixelOf(kColumn, c.nozzle), 255);
    job.run();
    EXPECT_EQ(firingNozzles(job.record(kColumn)), std::vector<int>{c.nozzle});
}

INSTANTIATE_TEST_SUITE_P(Passes, BandStartOfPass,
                         testing::Values(
                             // Below the depth the band starts at 0: nozzle n on line 600 + n.
                             BandStartCase{2, 0, 610, 10}, BandStartCase{0, 0, 10, 10},
                             BandStartCase{4, 0, 1210, 10},
                             // From there on it slides: scan line 1500 + n is band line 1200 + n.
                             BandStartCase{5, 0, 1210, 10}, BandStartCase{6, -600, 610, 10},
                             BandStartCase{9, -1200, 10, 10}));

struct ColumnsCase {
    const char* name;
    std::int32_t columnCount;  // the limit is this plus 1056
    bool oddPass;
    std::int16_t interleave;
    std::vector<std::size_t> recordsWritten;
};

void PrintTo(const ColumnsCase& c, std::ostream* out) { *out << c.name; }

class ColumnsOfAPass : public testing::TestWithParam<ColumnsCase> {};

TEST_P(ColumnsOfAPass, WriteTheRecordsOfOneParity) {
    const ColumnsCase& c = GetParam();
    KernelJob job;
    job.conversion.columnCount = c.columnCount;
    job.conversion.oddPass = c.oddPass;
    job.conversion.interleave = c.interleave;
    // Light nozzle 7 (row 7, offset 0) in every column: its record byte 1 is 0x03.
    for (std::int32_t x = 0; x < 12; ++x) {
        job.setPixel(7, x, 255);
    }
    job.output.assign(12 * kRecordBytes, 0xEE);
    EXPECT_EQ(job.run(), 0u);
    std::vector<std::size_t> written;
    for (std::size_t r = 0; r < 12; ++r) {
        const std::uint8_t* record = job.record(r);
        if (record[0] == 0xEE) {
            EXPECT_TRUE(std::all_of(record, record + kRecordBytes, [](std::uint8_t b) { return b == 0xEE; }));
            continue;
        }
        written.push_back(r);
        EXPECT_EQ(firingNozzles(record), std::vector<int>{7}) << "record " << r;
    }
    EXPECT_EQ(written, c.recordsWritten);
}

INSTANTIATE_TEST_SUITE_P(
    Parities, ColumnsOfAPass,
    testing::Values(ColumnsCase{"even, interleave 1", 6 - 1056, false, 1, {0, 2, 4}},
                    ColumnsCase{"odd, interleave 1", 6 - 1056, true, 1, {1, 3, 5}},
                    ColumnsCase{"odd with an odd limit converts the limit itself", 5 - 1056, true, 1, {1, 3, 5}},
                    ColumnsCase{"even with an odd limit", 5 - 1056, false, 1, {0, 2, 4}},
                    ColumnsCase{"even, interleave 2", 8 - 1056, false, 2, {0, 1, 2, 3}},
                    ColumnsCase{"odd, interleave 2", 8 - 1056, true, 2, {0, 1, 2, 3}},
                    ColumnsCase{"interleave 3 lets two columns share a record", 12 - 1056, false, 3, {0, 1, 2, 3}},
                    ColumnsCase{"limit 0", -1056, false, 1, {}},
                    ColumnsCase{"negative limit", -2000, true, 1, {}}));

struct OutputRoomCase {
    const char* name;
    std::size_t outputBytes;
    std::int16_t interleave;
    std::uint64_t leftOut;
    std::vector<std::size_t> recordsWritten;
};

void PrintTo(const OutputRoomCase& c, std::ostream* out) { *out << c.name; }

class OutputRoom : public testing::TestWithParam<OutputRoomCase> {};

TEST_P(OutputRoom, RecordsThatDoNotFitAreLeftOutAndCounted) {
    const OutputRoomCase& c = GetParam();
    KernelJob job;
    job.conversion.columnCount = 10 - 1056;  // columns 0, 2, 4, 6, 8
    job.conversion.interleave = c.interleave;
    // The test's buffer is larger than the room it grants; the rest must stay untouched.
    job.output.assign(12 * kRecordBytes, 0xEE);
    job.conversion.band = job.band.data();
    job.conversion.bandBytes = job.band.size();
    job.conversion.output = job.output.data();
    job.conversion.outputBytes = c.outputBytes;
    EXPECT_EQ(convertPlateReference(job.conversion), c.leftOut);
    std::vector<std::size_t> written;
    for (std::size_t r = 0; r < 12; ++r) {
        if (job.record(r)[0] != 0xEE) {
            written.push_back(r);
        }
    }
    EXPECT_EQ(written, c.recordsWritten);
    EXPECT_TRUE(std::all_of(job.output.begin() + static_cast<std::ptrdiff_t>(c.outputBytes), job.output.end(),
                            [](std::uint8_t b) { return b == 0xEE; }));
}

INSTANTIATE_TEST_SUITE_P(Rooms, OutputRoom,
                         testing::Values(OutputRoomCase{"room for all", 9 * kRecordBytes, 1, 0, {0, 2, 4, 6, 8}},
                                         OutputRoomCase{"part of a record short", 9 * kRecordBytes - 1, 1, 1, {0, 2, 4, 6}},
                                         OutputRoomCase{"three records and a bit", 3 * kRecordBytes + 100, 1, 3, {0, 2}},
                                         OutputRoomCase{"none", 0, 1, 5, {}},
                                         OutputRoomCase{"interleave 0 places nothing", 9 * kRecordBytes, 0, 5, {}},
                                         OutputRoomCase{"negative interleave", 9 * kRecordBytes, -2, 4, {0}}));

TEST(ReferenceKernel, ANoNozzleProfileWritesZeroRecords) {
    KernelJob job = inkedJob();
    job.conversion.profile = kNoNozzleProfile;
    job.output.assign(job.output.size(), 0xEE);
    job.run();
    for (std::size_t c = 0; c < 1056; c += 2) {
        const std::uint8_t* record = job.record(c);
        ASSERT_TRUE(std::all_of(record, record + kRecordBytes, [](std::uint8_t b) { return b == 0; })) << c;
    }
}

TEST(ReferenceKernel, ProfileWindowsAlternateEveryTwoPixelColumns) {
    // Mode 3 at 600000, row 2: window 0 admits positions 1 to 132, window 1
    // positions 34 to 165. Row 2's pixel column is the column less 352.
    const PlateProfile profile = *findHeadProfile(600000, 3)->profile;
    struct Case {
        int position;
        std::int32_t column;  // pixel column - 352; even pairs: window 0
        bool fires;
    };
    for (const Case c : {Case{0, 352 + 400, false}, Case{1, 352 + 400, true}, Case{132, 352 + 401, true},
                         Case{133, 352 + 400, false}, Case{133, 352 + 402, true}, Case{33, 352 + 402, false},
                         Case{34, 352 + 403, true}, Case{165, 352 + 402, true}, Case{165, 352 + 404, false}}) {
        KernelJob job;
        job.conversion.profile = profile;
        job.conversion.oddPass = c.column % 2 == 1;
        const int nozzle = 8 * c.position + 2;
        job.setPixel(nozzle, pixelOf(c.column, nozzle), 255);
        job.run();
        EXPECT_EQ(recordDrop(job.record(static_cast<std::size_t>(c.column)), nozzle), c.fires ? 3 : 0)
            << "position " << c.position << " column " << c.column;
    }
}

TEST(ReferenceKernel, SumsMatchThePackedBytesOfEveryRecord) {
    // A pseudo-random band: the stored sums must be those of the bytes.
    KernelJob job;
    std::uint32_t state = 12345;
    for (std::uint8_t& pixel : job.band) {
        state = state * 1103515245u + 12345u;
        pixel = static_cast<std::uint8_t>(state >> 24);
    }
    job.run();
    for (std::size_t c = 0; c < 1056; c += 2) {
        const RecordSums computed = sumRecordWords(job.record(c));
        const RecordSums stored = storedRecordSums(job.record(c));
        ASSERT_EQ(computed.first, stored.first) << c;
        ASSERT_EQ(computed.second, stored.second) << c;
    }
}

}  // namespace
}  // namespace ovra
