// The arithmetic that places nozzles on the raster and packs head line records.

#include "converter/Geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <ostream>

#include "converter/HeadLineRecord.h"
#include "converter/OutputRegion.h"

namespace ovra {
namespace {

constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();

// The top bit is dropped before the division: 0x80000000 | 600000 still gives 4, and 0xFFFFFFFF
// becomes 2147483647, which over 150000 is 14316. The division rounds down, so 149999 gives a
// depth of 0, a value that code dividing by the depth has to expect.
TEST(PassDepth, IsTheLow31BitsOver150000) {
    struct Case {
        std::uint32_t resolution;
        std::uint32_t depth;
    };
    for (const Case c : {Case{600000, 4}, Case{900000, 6}, Case{1200000, 8}, Case{1500000, 10}, Case{0, 0},
                         Case{149999, 0}, Case{0x8000'0000u | 600000u, 4}, Case{0xFFFF'FFFFu, 14316}}) {
        EXPECT_EQ(passDepth(c.resolution), c.depth) << c.resolution;
    }
}

// The cases sit on both sides of the limits. 2147483647.9 still truncates to a value that fits,
// while 2147483648.0 is the first that does not. A bare cast of such a double to a 32-bit integer
// is undefined in C++, so the result has to be clamped.
TEST(TruncateToInt32, GoesTowardZeroAndStopsAtTheLimits) {
    struct Case {
        double value;
        std::int32_t expected;
    };
    for (const Case c : {Case{2.9, 2}, Case{-2.9, -2}, Case{-0.5, 0}, Case{2147483647.9, kMax32},
                         Case{2147483648.0, kMax32}, Case{3e10, kMax32}, Case{-2147483648.9, kMin32},
                         Case{-3e10, kMin32}}) {
        EXPECT_EQ(truncateToInt32(c.value), c.expected) << c.value;
    }
}

// The pass count is 64-bit for bandWindow, but the test also narrows it to 32 bits for bandStart,
// so a new case must keep it within the 32-bit range.
struct WindowCase {
    std::int64_t passCount;
    std::uint32_t depth;
    std::int16_t passStep;
    std::int16_t nozzlePitch;
    std::int32_t start;
    std::int32_t end;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WindowCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const WindowCase& c, std::ostream* out) {
    *out << "pass " << c.passCount << ", depth " << c.depth << ", step " << c.passStep << ", pitch " << c.nozzlePitch;
}

class BandWindowOf : public testing::TestWithParam<WindowCase> {};

TEST_P(BandWindowOf, StartsAtThePassesBeyondTheDepth) {
    const WindowCase& c = GetParam();
    const BandWindow window = bandWindow(c.passCount, c.depth, c.passStep, c.nozzlePitch);
    EXPECT_EQ(window.start, c.start);
    EXPECT_EQ(window.end, c.end);
    // bandStart has to agree with the start of the full window, including the clamps at 0 and at
    // the 32-bit maximum.
    EXPECT_EQ(bandStart(static_cast<std::int32_t>(c.passCount), c.depth, c.passStep), c.start);
}

// The unclamped start is (pass - depth) * step, and the end is that value plus the head height.
// Only the reported start is raised to 0. Pass 0 gives -4 * 300 = -1200, so the start is 0 and the
// end is -1200 + 1328 = 128. Taking the end from the clamped start would give 1328 instead. Pass
// -1 gives -1500 + 1328 = -172, an end below its start.
INSTANTIATE_TEST_SUITE_P(
    Passes, BandWindowOf,
    testing::Values(
        // 600000 (depth 4), step 300, pitch 1: the head is 1328 lines high.
        WindowCase{0, 4, 300, 1, 0, 128},    // start clamped, end not
        WindowCase{3, 4, 300, 1, 0, 1028},
        WindowCase{4, 4, 300, 1, 0, 1328},
        WindowCase{5, 4, 300, 1, 300, 1628},
        WindowCase{8, 4, 300, 1, 1200, 2528},
        WindowCase{11, 4, 300, 1, 2100, 3428},
        // The previous band of the first carry-over: pass -1.
        WindowCase{-1, 4, 300, 1, 0, -172},
        // Pitch 3 makes the head 3984 lines high; 1200000 has depth 8.
        WindowCase{10, 8, 150, 3, 300, 4284},
        // A negative step runs the window backwards.
        WindowCase{2, 4, -300, 1, 600, 1928},
        // Beyond the 32-bit range both ends stop at its limits.
        WindowCase{std::int64_t{kMax32}, 4, 32767, 1, kMax32, kMax32},
        WindowCase{-std::int64_t{kMax32}, 4, 32767, 1, 0, kMin32}));

// 32767 is the largest 16-bit pitch, and its product, 43514576, is still far inside 32 bits. A
// negative pitch gives a negative height.
TEST(HeadHeight, IsThePitchTimes1328) {
    EXPECT_EQ(headHeight(1), 1328);
    EXPECT_EQ(headHeight(3), 3984);
    EXPECT_EQ(headHeight(-1), -1328);
    EXPECT_EQ(headHeight(32767), 32767 * 1328);
}

// The sum wraps and does not saturate: the maximum plus 1 is the minimum, and the other 1055 are
// added from there. Limits of zero and below are valid results too.
TEST(ColumnLimit, Adds1056In32Bits) {
    EXPECT_EQ(columnLimit(0), 1056);
    EXPECT_EQ(columnLimit(-1056), 0);
    EXPECT_EQ(columnLimit(-2000), -944);
    EXPECT_EQ(columnLimit(kMax32), kMin32 + 1055);
}

// The line is step * scans + pitch * nozzle + offset, so 300 * 5 + 2 * 7 - 100 = 1414. 32767 *
// 65538 is 2147483646, and nozzle 1 brings it exactly to the 32-bit maximum. The last case goes
// past that and wraps to a negative line.
TEST(NozzleScanLine, StepsByPassAndPitchFromTheOffset) {
    struct Case {
        std::int16_t passStep;
        std::int32_t scans;
        std::int16_t pitch;
        std::int32_t nozzle;
        std::int32_t lineOffset;
        std::int32_t line;
    };
    for (const Case c : {Case{300, 0, 1, 0, 0, 0}, Case{300, 5, 1, 7, 0, 1507}, Case{300, 5, 2, 7, -100, 1414},
                         Case{-300, 2, 1, 0, 0, -600}, Case{32767, 65538, 1, 1, 0, wrapAdd(wrapMul(32767, 65538), 1)},
                         Case{300, 0, 1, 1327, kMax32, kMin32 + 1326}}) {
        EXPECT_EQ(nozzleScanLine(c.passStep, c.scans, c.pitch, c.nozzle, c.lineOffset), c.line)
            << c.scans << " " << c.nozzle;
    }
}

// The row offsets are zero or negative, and only row 7 samples the column itself. Row 0 at column
// 100 gives -428, so a result can lie left of the page.
TEST(PixelColumn, AddsTheRowsOffset) {
    constexpr std::array<std::int32_t, 8> expected = {100 - 528, 100 - 216, 100 - 352, 100 - 40,
                                                      100 - 488, 100 - 176, 100 - 312, 100};
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(pixelColumn(100, row), expected[static_cast<std::size_t>(row)]) << row;
    }
}

// Negative columns follow C++ division, which rounds toward zero: -1 gives window 0, while -2 and
// -3 give -1. A shift and mask would agree for positive columns but return 1 for -1.
TEST(PixelWindow, AlternatesEveryTwoColumns) {
    struct Case {
        std::int32_t x;
        int window;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{3, 1}, Case{4, 0}, Case{5, 0}, Case{6, 1},
                         Case{1001, 0}, Case{1002, 1}, Case{-1, 0}, Case{-2, -1}, Case{-3, -1}, Case{-4, 0}}) {
        EXPECT_EQ(pixelWindow(c.x), c.window) << c.x;
    }
}

// Both bounds are inclusive: 1 and 132 fire in window 0, and 133 does not. Position 100 lies
// inside both windows, yet window -1, which pixelWindow returns for some negative columns, must
// refuse it. Every index has the same bounds, so the 2 passed below does not affect the result.
TEST(NozzleMayFire, TestsTheWindowOfThePixelsColumnPair) {
    PlateProfile profile{};
    for (int k = 0; k < 8; ++k) {
        profile.m_Start0[k] = 1;
        profile.m_End0[k] = 132;
        profile.m_Start1[k] = 34;
        profile.m_End1[k] = 165;
    }
    struct Case {
        int position;
        int window;
        bool fires;
    };
    for (const Case c : {Case{0, 0, false}, Case{1, 0, true}, Case{132, 0, true}, Case{133, 0, false},
                         Case{33, 1, false}, Case{34, 1, true}, Case{165, 1, true}, Case{100, -1, false}}) {
        EXPECT_EQ(nozzleMayFire(profile, 2, c.position, c.window), c.fires) << c.position << " in " << c.window;
    }
}

// The width and the line count are exclusive limits: 1199 and 1999 are the last valid positions of
// a 1200 by 2000 page.
TEST(PixelOnPage, ExcludesLinesAndColumnsOffThePage) {
    struct Case {
        std::int32_t x, y;
        bool onPage;
    };
    for (const Case c : {Case{0, 0, true}, Case{1199, 1999, true}, Case{-1, 0, false}, Case{1200, 0, false},
                         Case{0, -1, false}, Case{0, 2000, false}}) {
        EXPECT_EQ(pixelOnPage(c.x, c.y, 1200, 2000), c.onPage) << c.x << "," << c.y;
    }
}

TEST(BandHoldsLine, CountsOnlyWholeLinesInsideTheBuffer) {
    struct Case {
        std::int64_t line;
        std::uint64_t bandBytes;
        std::int32_t lineLength;
        bool holds;
    };
    for (const Case c : {Case{0, 100, 10, true}, Case{9, 100, 10, true}, Case{10, 100, 10, false},
                         Case{9, 99, 10, false}, Case{-1, 100, 10, false}, Case{0, 9, 10, false},
                         Case{0, 100, 0, false}, Case{std::numeric_limits<std::int64_t>::max(), 100, 10, false}}) {
        EXPECT_EQ(bandHoldsLine(c.line, c.bandBytes, c.lineLength), c.holds) << c.line << " of " << c.bandBytes;
    }
}

// The drop is the pixel's top two bits, that is pixel / 64, so each pair of cases straddles a
// step.
TEST(DropValue, ThresholdsAtEveryQuarter) {
    struct Case {
        std::uint8_t pixel;
        int drop;
    };
    for (const Case c : {Case{0, 0}, Case{63, 0}, Case{64, 1}, Case{127, 1}, Case{128, 2}, Case{191, 2},
                         Case{192, 3}, Case{255, 3}}) {
        EXPECT_EQ(dropValue(c.pixel), c.drop) << int{c.pixel};
    }
}

// Each drop takes two bits: 3, 0, 1, 2 is 11 00 01 10, or 0xC6. Unequal drops make a swapped order
// show.
TEST(PackDrops, PutsTheFirstNozzleInTheTopBits) {
    struct Case {
        int d0, d1, d2, d3;
        std::uint8_t byte;
    };
    for (const Case c : {Case{3, 0, 1, 2, 0xC6}, Case{3, 0, 0, 0, 0xC0}, Case{0, 0, 0, 3, 0x03},
                         Case{1, 2, 3, 0, 0x6C}, Case{3, 3, 3, 3, 0xFF}, Case{0, 0, 0, 0, 0x00}}) {
        EXPECT_EQ(packDrops(c.d0, c.d1, c.d2, c.d3), c.byte);
    }
}

// Packed bytes 0 to 165 fill the first two bytes of every group of four, and 166 to 331 the last
// two. Byte 164 is the start of pair 82, so it lands at 82 * 4 = 328; byte 168 is pair 1 of the
// second half, at 4 + 2 = 6.
TEST(PackedByteOffset, InterleavesTheHalvesOfTheHeadInPairs) {
    struct Case {
        int packed;
        std::size_t offset;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 4}, Case{3, 5}, Case{164, 328}, Case{165, 329},
                         Case{166, 2}, Case{167, 3}, Case{168, 6}, Case{330, 330}, Case{331, 331}}) {
        EXPECT_EQ(packedByteOffset(c.packed), c.offset) << c.packed;
    }
    // Every record byte below 332 belongs to exactly one packed byte.
    std::array<int, kPackedBytes> owners{};
    for (int i = 0; i < kPackedBytes; ++i) {
        // The checked at() throws on an offset past the array, so a bad offset fails the test
        // without writing outside it.
        ++owners.at(packedByteOffset(i));
    }
    for (int owner : owners) {
        EXPECT_EQ(owner, 1);
    }
}

// Each half has 83 two-byte words, taken alternately, and its sum keeps 16 bits. With all bytes
// 0xFF, 83 * 0xFFFF leaves 0x10000 - 83 = 0xFFAD. With 0x03, 83 * 0x0303 = 0xF9F9 does not
// overflow.
TEST(RecordSums, AddTheBigEndianWordsOfEachHalf) {
    struct Case {
        const char* name;
        std::uint8_t fill;  // every packed byte
        std::size_t lit;    // then this byte set to litValue (kRecordBytes: none)
        std::uint8_t litValue;
        RecordSums sums;
    };
    for (const Case c : {Case{"all 0xFF", 0xFF, kRecordBytes, 0, {0xFFAD, 0xFFAD}},
                         Case{"nozzle 0 only", 0x00, 0, 0xC0, {0xC000, 0x0000}},
                         Case{"nozzle 664 only", 0x00, 2, 0xC0, {0x0000, 0xC000}},
                         Case{"low byte of the last word", 0x00, 331, 0x03, {0x0000, 0x0003}},
                         Case{"all 0x03", 0x03, kRecordBytes, 0, {0xF9F9, 0xF9F9}}}) {
        SCOPED_TRACE(c.name);
        HeadLineRecord record{};
        for (int i = 0; i < kPackedBytes; ++i) {
            record.m_Bytes[i] = c.fill;
        }
        if (c.lit < kRecordBytes) {
            record.m_Bytes[c.lit] = c.litValue;
        }
        const RecordSums sums = sumRecordWords(record.m_Bytes);
        EXPECT_EQ(sums.first, c.sums.first);
        EXPECT_EQ(sums.second, c.sums.second);
        // The extra 0x10000 checks that only the low 16 bits are stored, high byte first, in the
        // four bytes after the packed ones.
        storeRecordSums(record.m_Bytes, 0x10000u + sums.first, sums.second);
        EXPECT_EQ(record.m_Bytes[332], c.sums.first >> 8);
        EXPECT_EQ(record.m_Bytes[333], c.sums.first & 0xFF);
        EXPECT_EQ(record.m_Bytes[334], c.sums.second >> 8);
        EXPECT_EQ(record.m_Bytes[335], c.sums.second & 0xFF);
        EXPECT_EQ(storedRecordSums(record.m_Bytes).first, c.sums.first);
    }
}

// The quotient rounds toward zero and the whole 336-byte record must fit: column 5 over 2 is
// record 2, at 672, ending exactly at 1008. With interleave -2, column 1 gives record 0, but
// column 2 gives record -1 and is refused. Interleave 0 is refused as well.
TEST(RecordOffset, PlacesWholeRecordsOfColumnOverInterleave) {
    struct Case {
        std::int32_t column;
        std::int16_t interleave;
        std::uint64_t outputBytes;
        std::int64_t offset;
    };
    for (const Case c : {Case{0, 1, 336, 0}, Case{1, 1, 672, 336}, Case{1, 1, 671, -1}, Case{5, 2, 1008, 672},
                         Case{4, 2, 1008, 672}, Case{6, 2, 1008, -1}, Case{8, 3, 3 * 336, 2 * 336},
                         Case{0, 1, 335, -1}, Case{0, 0, 10000, -1}, Case{1, -2, 10000, 0},
                         Case{2, -2, 10000, -1}, Case{kMax32, 1, std::numeric_limits<std::uint64_t>::max(),
                                                      std::int64_t{kMax32} * 336}}) {
        EXPECT_EQ(recordOffset(c.column, c.interleave, c.outputBytes), c.offset)
            << c.column << " / " << c.interleave << " in " << c.outputBytes;
    }
}

// The region begins at the offset plus 72, in 64 bits, and its end is cut to the mapping. An end
// equal to the mapping is not clipped. With the largest size, begin + size would wrap to 71, so
// that case must still report 1000 and clipped.
TEST(OutputRegionOf, EndsAtTheMappingAndPlatesStartAtTheirStride) {
    struct Case {
        std::uint32_t outputOffset;
        std::uint64_t outputSize;
        std::uint64_t mapping;
        std::uint64_t begin, end;
        bool clipped;
    };
    for (const Case c : {Case{0, 100, 1000, 72, 172, false}, Case{28, 900, 1000, 100, 1000, false},
                         Case{28, 901, 1000, 100, 1000, true}, Case{2000, 10, 1000, 2072, 1000, true},
                         Case{0, std::numeric_limits<std::uint64_t>::max(), 1000, 72, 1000, true},
                         Case{0xFFFF'FFFFu, 1, 1000, 0x1'0000'0047u, 1000, true}}) {
        const OutputRegion region = outputRegion(c.outputOffset, c.outputSize, c.mapping);
        EXPECT_EQ(region.begin, c.begin);
        EXPECT_EQ(region.end, c.end);
        EXPECT_EQ(region.clipped, c.clipped);
        // A begin past the mapping is kept as it is, so the end can be the smaller one. The byte
        // count must then be 0, not an unsigned wrap.
        EXPECT_EQ(region.bytes(), c.end > c.begin ? c.end - c.begin : 0);
    }
    const OutputRegion region = outputRegion(28, 900, 1000);  // bytes 100 to 999
    struct PlateCase {
        std::int32_t plate;
        std::uint32_t stride;
        std::uint64_t begin, bytes;
    };
    // A plate's bytes run to the end of the region, not to the next stride: plate 0 gets all 900
    // although the stride is 400. Plate 2 begins at 100 + 2 * 400 = 900 with 100 left, and plate 3
    // begins past the end with none.
    for (const PlateCase p : {PlateCase{0, 400, 100, 900}, PlateCase{2, 400, 900, 100},
                              PlateCase{3, 400, 1300, 0}, PlateCase{1, 0xFFFF'FFFFu, 0x1'0000'0063u, 0}}) {
        const PlateOutput output = plateOutput(region, p.plate, p.stride);
        EXPECT_EQ(output.begin, p.begin) << p.plate;
        EXPECT_EQ(output.bytes, p.bytes) << p.plate;
    }
}

}  // namespace
}  // namespace ovra
