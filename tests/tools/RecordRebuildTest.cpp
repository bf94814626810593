// Head line records read back into the page: a conversion written here from
// the worker's sampling arithmetic produces the records, and the rebuild must
// put every drop back on the pixel it was sampled from.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "tools/joblib/HeadRecord.h"
#include "tools/joblib/JobLayout.h"
#include "tools/joblib/PrintRebuild.h"

namespace ovra::job {
namespace {

// Simulates the conversion of page pixels into head records and checks the record functions and
// PrintRebuild against it. smallJob() makes a header and random pages; convertPass() asks sample()
// for the drop of each nozzle at each column, limited by a Windows entry per plate, and
// packRecord() turns the drops into bytes with sums. The rebuild takes these outputs pass by pass
// in rising order, while a callback on the sampling side keeps the counts it is compared with. The
// last test spoils single records and expects a RecordError.
struct Windows {
    std::array<int, 8> start0, end0, start1, end1;
};
// Windows are indexed by nozzle row (nozzle % 8) and bound the position in that row (nozzle / 8),
// both ends included. With 1328 nozzles a row has 1328 / 8 = 166 positions, so 0 to 165 lets all
// of them fire.
constexpr Windows kAllFire = {{0, 0, 0, 0, 0, 0, 0, 0},
                              {165, 165, 165, 165, 165, 165, 165, 165},
                              {0, 0, 0, 0, 0, 0, 0, 0},
                              {165, 165, 165, 165, 165, 165, 165, 165}};
// Narrow windows that leave gaps and overlaps on a small page.
constexpr Windows kNarrow = {{10, 0, 40, 5, 0, 80, 3, 1},
                             {60, 165, 90, 20, 120, 140, 9, 100},
                             {0, 30, 0, 50, 2, 0, 70, 0},
                             {165, 70, 15, 160, 90, 40, 150, 80}};

// Gives the drop value, 0 to 3, that a nozzle prints at a column in a pass. The nozzle row shifts
// the column to a pixel, and pass and nozzle together give the line. For column 530, nozzle 0
// looks at pixel 530 - 528 = 2, and nozzle 7 at pixel 530.
int sample(const JobHeader& h, const GrayImage& page, const Windows& windows, int pass, int column, int nozzle) {
    const int row = nozzle % 8;
    const int position = nozzle / 8;
    constexpr int kOffsets[8] = {-528, -216, -352, -40, -488, -176, -312, 0};
    const int x = column + kOffsets[row];
    const int y = h.m_PassStep * pass + h.m_NozzlePitch * nozzle + h.m_LineOffset;
    // Pixel columns alternate between the two windows in pairs: x = 0 and 1 use start0 and end0, x
    // = 2 and 3 use start1 and end1, x = 4 starts over.
    const bool second = (x / 2) % 2 != 0;
    const int first = second ? windows.start1[row] : windows.start0[row];
    const int last = second ? windows.end1[row] : windows.end0[row];
    // The bounds must be checked before the page is read, since nozzles hang over the page edges
    // in many columns and passes.
    if (position < first || position > last || x < 0 || x >= h.m_LineLength || y < 0 || y >= h.m_TotalLines) {
        return 0;
    }
    const int v = page.at(x, y);
    // Four equal bands of 64 levels: 63 gives no drop, 64 gives 1, 128 gives 2, 192 and above give
    // 3.
    return v >= 192 ? 3 : v >= 128 ? 2 : v >= 64 ? 1 : 0;
}

// Packs 1328 drop values as the conversion does: byte i holds nozzles 4i to
// 4i+3, the first half's bytes in the first two of every four, with a
// running word sum per half.
void packRecord(const std::array<int, 1328>& drops, std::uint8_t* record) {
    std::uint32_t sumA = 0, sumB = 0, word = 0;
    for (int i = 0; i < 332; ++i) {
        int b = 0;
        for (int t = 0; t < 4; ++t) {
            // The first nozzle of the four ends up in the highest two bits: drops 3, 0, 1, 2 make
            // 192 + 0 + 4 + 2 = 0xC6.
            b = b * 4 + drops[static_cast<std::size_t>(4 * i + t)];
        }
        // The halves interleave word by word: i = 0, 1, 2, 3 go to bytes 0, 1, 4, 5, and i = 166,
        // 167 to bytes 2, 3. The last, i = 331, lands on byte 331.
        const int at = i < 166 ? 4 * (i / 2) + i % 2 : 4 * ((i - 166) / 2) + 2 + i % 2;
        record[at] = static_cast<std::uint8_t>(b);
        if (i % 2 == 0) {
            // The even byte is the high half of a 16-bit word, and the word is added once its odd
            // byte is in. As 166 is even, no word straddles the two halves.
            word = static_cast<std::uint32_t>(b) * 256;
        } else {
            word += static_cast<std::uint32_t>(b);
            (i < 166 ? sumA : sumB) += word;
        }
    }
    // Only the low 16 bits of each sum are stored, high byte first, so the sums count modulo
    // 65536.
    record[332] = static_cast<std::uint8_t>(sumA >> 8);
    record[333] = static_cast<std::uint8_t>(sumA);
    record[334] = static_cast<std::uint8_t>(sumB >> 8);
    record[335] = static_cast<std::uint8_t>(sumB);
}

// The tests pass pointers to these pages to PrintRebuild, so a Job stays in place while a rebuild
// made from it is in use.
struct Job {
    JobHeader header{};
    std::vector<GrayImage> pages;
};

Job smallJob(std::uint32_t resolution, int interleave, int pitch, int step, int plates) {
    Job job;
    JobHeader& h = job.header;
    h.m_Resolution = resolution;
    h.m_Interleave = static_cast<std::int16_t>(interleave);
    h.m_NozzlePitch = static_cast<std::int16_t>(pitch);
    h.m_PassStep = static_cast<std::int16_t>(step);
    h.m_LineOffset = -passDepth(resolution) * step;
    h.m_LineLength = 41;
    h.m_TotalLines = 53;
    h.m_ColumnCount = h.m_LineLength + kWidestRowOffset - kColumnSpan;
    h.m_PlateCount = plates;
    h.m_PlateStride = static_cast<std::uint32_t>(recordsPerPlate(h) * kRecordBytes);
    // Widened before the multiplication, so the product is formed in 64 bits.
    h.m_OutputSize = std::uint64_t{h.m_PlateStride} * static_cast<std::uint64_t>(plates);
    // A fixed seed per geometry makes a failure repeatable. The plates draw from the same
    // generator one after the other, so their pages differ and swapped plates would be noticed.
    std::mt19937 random(static_cast<unsigned>(resolution + static_cast<std::uint32_t>(step)));
    for (int p = 0; p < plates; ++p) {
        GrayImage page(h.m_LineLength, h.m_TotalLines);
        for (int y = 0; y < page.height(); ++y) {
            for (int x = 0; x < page.width(); ++x) {
                page.at(x, y) = static_cast<std::uint8_t>(random() % 256);
            }
        }
        job.pages.push_back(std::move(page));
    }
    return job;
}

// The output region of one pass, converted from the pages directly.
// `onDrop` hears of every drop with its plate and pixel, worked out here on
// the sampling side.
using DropSink = std::function<void(std::size_t plate, int x, int y)>;
// Needs one Windows entry per page, in plate order. Records that the pass does not convert stay
// zero.
std::vector<std::uint8_t> convertPass(const Job& job, int pass, const std::vector<Windows>& windows,
                                      const DropSink& onDrop = {}) {
    const JobHeader& h = job.header;
    std::vector<std::uint8_t> output(h.m_OutputSize, 0);
    const int parity = passParity(h, pass);
    std::array<int, 1328> drops{};
    for (std::size_t plate = 0; plate < job.pages.size(); ++plate) {
        // A pass takes every second column, starting at its parity. The columns run well past the
        // line because the nozzle row with offset -528 reaches the last pixel, 40, only at column
        // 568.
        for (int x = 0; x < h.m_ColumnCount + 1056; x += 2) {
            const int c = x + parity;
            for (int n = 0; n < 1328; ++n) {
                const int drop = sample(h, job.pages[plate], windows[plate], pass, c, n);
                drops[static_cast<std::size_t>(n)] = drop;
                if (drop != 0 && onDrop) {
                    constexpr int kOffsets[8] = {-528, -216, -352, -40, -488, -176, -312, 0};
                    // Repeats the arithmetic of sample(); the two must change together, or the
                    // counts would name other pixels than those sampled.
                    onDrop(plate, c + kOffsets[n % 8], h.m_PassStep * pass + h.m_NozzlePitch * n + h.m_LineOffset);
                }
            }
            // With interleave 2, columns 0, 2, 4 or 1, 3, 5 fill records 0, 1, 2. With interleave
            // 1 the record is the column, and the records of the other parity are left out.
            packRecord(drops,
                       output.data() + plate * h.m_PlateStride + static_cast<std::size_t>(c / h.m_Interleave) * 336);
        }
    }
    return output;
}

TEST(HeadRecord, UnpacksWhatTheConversionPacks) {
    std::mt19937 random(7);
    std::array<int, 1328> drops{};
    for (auto& d : drops) {
        d = static_cast<int>(random() % 4);
    }
    std::array<std::uint8_t, 336> record{};
    packRecord(drops, record.data());
    Drops unpacked{};
    EXPECT_TRUE(unpackDrops(RecordBytes(record), unpacked));
    for (int n = 0; n < 1328; ++n) {
        ASSERT_EQ(unpacked[static_cast<std::size_t>(n)], drops[static_cast<std::size_t>(n)]) << "nozzle " << n;
    }
    // One side is worked out from the 332 data bytes, the other read from the four bytes behind
    // them.
    EXPECT_EQ(computeSums(RecordBytes(record)), storedSums(RecordBytes(record)));
}

// Fixed values guard against packRecord() and unpackDrops() sharing one mistake, which a round
// trip would not show. Nozzle 664 opens the second half: its value 3 sits in the top bits of byte
// 2, so that half's sum is 0xC000.
TEST(HeadRecord, KnownBytesAndSums) {
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> drops;  // nozzle, value; the rest 0
        int byte;
        std::uint8_t value;
        RecordSums sums;
    } cases[] = {
        {"first four nozzles", {{0, 3}, {1, 0}, {2, 1}, {3, 2}}, 0, 0xC6, {0xC600, 0}},
        {"nozzle 0 alone", {{0, 3}}, 0, 0xC0, {0xC000, 0}},
        {"first of the second half", {{664, 3}}, 2, 0xC0, {0, 0xC000}},
        {"last nozzle", {{1327, 1}}, 331, 0x01, {0, 0x0001}},
        {"nozzle 7", {{7, 2}}, 1, 0x02, {0x0002, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<int, 1328> drops{};
        for (const auto& [n, d] : c.drops) {
            drops[static_cast<std::size_t>(n)] = d;
        }
        std::array<std::uint8_t, 336> record{};
        packRecord(drops, record.data());
        EXPECT_EQ(record[static_cast<std::size_t>(c.byte)], c.value);
        EXPECT_EQ(computeSums(RecordBytes(record)), c.sums);
        // The first nozzle listed in a case has to be one that lies in the expected byte.
        EXPECT_EQ(dropPlace(c.drops.front().first).byte, c.byte);
    }
    std::array<std::uint8_t, 336> full{};
    std::fill(full.begin(), full.begin() + 332, 0xFF);
    // Each half has 83 words of 0xFFFF, and 83 * 65535 is -83 modulo 65536, which is 0xFFAD. This
    // is the case where the sums wrap.
    EXPECT_EQ(computeSums(RecordBytes(full)), (RecordSums{0xFFAD, 0xFFAD}));
}

struct Geometry {
    const char* name;
    std::uint32_t resolution;
    int interleave, pitch, step;
};

class RebuildAgainstConversion : public ::testing::TestWithParam<Geometry> {};

TEST_P(RebuildAgainstConversion, EveryDropLandsWhereItWasSampled) {
    const Geometry& g = GetParam();
    const Job job = smallJob(g.resolution, g.interleave, g.pitch, g.step, 2);
    const std::vector<Windows> windows = {kAllFire, kNarrow};
    const JobHeader& h = job.header;
    const int w = h.m_LineLength;
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h.m_TotalLines);

    // What the head prints, counted from the sampling side.
    std::vector<std::vector<int>> count(2, std::vector<int>(pixels, 0));
    // -1 marks a pixel that no drop has reached yet.
    std::vector<std::vector<int>> firstPass(2, std::vector<int>(pixels, -1));
    WorkPool pool(3);
    PrintRebuild rebuild(h, {&job.pages[0], &job.pages[1]}, pool);
    const int passes = passCount(h);
    // What the rows held when the rebuild called them final.
    std::vector<std::vector<std::pair<int, int>>> atFinal(2, std::vector<std::pair<int, int>>(pixels));
    int finalRows = 0;
    for (int pass = 0; pass < passes; ++pass) {
        // The callback runs while convertPass() builds its result, so the counts are complete for
        // this pass before the rebuild sees it.
        rebuild.addPass(pass, convertPass(job, pass, windows, [&](std::size_t plate, int x, int y) {
                            const std::size_t i = static_cast<std::size_t>(y * w + x);
                            ++count[plate][i];
                            if (firstPass[plate][i] < 0) firstPass[plate][i] = pass;
                        }));
        const int now = rebuild.finalRowsAfter(pass);
        // Rows once called final may not be taken back.
        ASSERT_GE(now, finalRows);
        // Only the rows that have just become final are noted, so each is held as it was at that
        // moment and compared again after the last pass.
        for (int y = finalRows; y < now; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int plate = 0; plate < 2; ++plate) {
                    const Printed p = rebuild.printed(plate, x, y);
                    atFinal[static_cast<std::size_t>(plate)][static_cast<std::size_t>(y * w + x)] = {p.drop, p.times};
                }
            }
        }
        finalRows = now;
    }
    ASSERT_EQ(finalRows, h.m_TotalLines);

    const auto coverage = rebuild.coverage();
    // The coverage of the rows band by band adds up to the page's.
    const int middle = h.m_TotalLines / 3;
    // The end row is not part of a band: with 53 lines, rows 0 to 16 are in the first and 17 to 52
    // in the second, and none counts twice.
    const auto top = rebuild.coverage(0, middle);
    const auto rest = rebuild.coverage(middle, h.m_TotalLines);
    for (std::size_t plate = 0; plate < 2; ++plate) {
        SCOPED_TRACE(plate);
        PlateCoverage expected;
        for (std::size_t i = 0; i < pixels; ++i) {
            const int x = static_cast<int>(i) % w;
            const int y = static_cast<int>(i) / w;
            const int wanted = dropValue(job.pages[plate].at(x, y));
            const int times = count[plate][i];
            const Printed printed = rebuild.printed(static_cast<int>(plate), x, y);
            // Nothing changed in a row after it was final.
            ASSERT_EQ(atFinal[plate][i], std::make_pair(printed.drop, printed.times)) << x << "," << y;
            // The rebuild tells apart no drop, one drop, and two or more, so a pixel hit five
            // times reads as 2.
            ASSERT_EQ(printed.times, std::min(times, 2)) << x << "," << y;
            // Repeated hits sample the same page pixel, so the drop value does not depend on how
            // often it was printed.
            ASSERT_EQ(printed.drop, times > 0 ? wanted : 0) << x << "," << y;
            if (times > 0) {
                ASSERT_EQ(printed.pass, firstPass[plate][i]) << x << "," << y;
            }
            if (wanted == 0) {
                // A pixel whose level is above 0 but too low for a drop counts as faint and enters
                // none of the other figures.
                expected.faint += job.pages[plate].at(x, y) != 0;
                continue;
            }
            ++expected.inked;
            expected.gaps += times == 0;
            expected.once += times == 1;
            expected.overlaps += times > 1;
        }
        EXPECT_EQ(coverage[plate], expected);
        EXPECT_EQ(top[plate].inked + rest[plate].inked, expected.inked);
        EXPECT_EQ(top[plate].gaps + rest[plate].gaps, expected.gaps);
        EXPECT_EQ(top[plate].overlaps + rest[plate].overlaps, expected.overlaps);
    }
    // The all-fire plate is printed somewhere; the narrow one leaves gaps.
    EXPECT_GT(coverage[0].once + coverage[0].overlaps, 0);
    EXPECT_GT(coverage[1].gaps, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, RebuildAgainstConversion,
    // A step of 400 lets at most four passes cross a scan line, so the
    // first pass fits the state byte; the others keep it apart.
    ::testing::Values(Geometry{"Res600", 600000, 2, 1, 17}, Geometry{"Res600WideStep", 600000, 2, 1, 400},
                      Geometry{"Res900Pitch3", 900000, 2, 3, 13},
                      Geometry{"Res1200Interleave1", 1200000, 1, 1, 19},
                      Geometry{"Res1500Pitch2", 1500000, 2, 2, 23}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RebuildRefuses, RecordsThatDoNotAddUp) {
    // Interleave 1 gives records for both parities, which the case with a record of the wrong
    // parity depends on.
    Job job = smallJob(600000, 1, 1, 7, 1);
    const JobHeader& h = job.header;
    auto output = [&](int pass) { return convertPass(job, pass, {kAllFire}); };
    const int parity = passParity(h, 4);
    // A record this pass wrote, with drops in it.
    int inked = -1;
    {
        const auto out = output(4);
        for (int r = parity; r < recordsPerPlate(h); r += 2) {
            // Looks at the 332 data bytes only, leaving out the stored sums.
            if (std::any_of(out.begin() + r * 336, out.begin() + r * 336 + 332, [](auto b) { return b != 0; })) {
                inked = r;
                break;
            }
        }
    }
    ASSERT_GE(inked, 0);

    const struct {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        const char* message;
        int pass = 4;
    } cases[] = {
        {"a data byte", [&](auto& out) { out[static_cast<std::size_t>(inked * 336 + 5)] ^= 0x10; }, "sums"},
        {"a stored sum", [&](auto& out) { out[static_cast<std::size_t>(inked * 336 + 335)] ^= 0x01; }, "sums"},
        {"a record of the other parity",
         [&](auto& out) {
             std::array<int, 1328> drops{};
             drops[7] = 3;
             // packRecord() rewrites the whole record with matching sums, so the wrong parity is
             // the only thing left to object to.
             packRecord(drops, out.data() + (1 - parity) * 336);
         },
         "converts no column"},
        {"a drop past the right edge",
         [&](auto& out) {
             std::array<int, 1328> drops{};
             drops[7] = 3;  // row 7 has no column offset: pixel = column
             // The first column at or beyond the line's end that has this pass's parity: for 41
             // pixels, column 42 at parity 0 and 41 at parity 1.
             const int column = h.m_LineLength + (h.m_LineLength + parity) % 2;
             packRecord(drops, out.data() + column * 336);
         },
         "outside the page"},
        // Pass 2 of this head lies partly above the page: nozzle 7 on line -7.
        {"a drop above the first line",
         [&](auto& out) {
             std::array<int, 1328> drops{};
             drops[7] = 2;
             int record = 0;
             while (!columnOfRecord(h, 2, record)) ++record;
             packRecord(drops, out.data() + record * 336);
         },
         "line -7, outside the page", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkPool pool(2);
        PrintRebuild rebuild(h, {&job.pages[0]}, pool);
        auto out = output(c.pass);
        // A separate rebuild accepts the output before it is spoiled, which shows that the refusal
        // below comes from the change alone.
        EXPECT_NO_THROW(PrintRebuild(h, {&job.pages[0]}, pool).addPass(c.pass, out));
        c.spoil(out);
        try {
            rebuild.addPass(c.pass, out);
            ADD_FAILURE() << "accepted";
        } catch (const RecordError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace ovra::job
