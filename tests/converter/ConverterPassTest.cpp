// The converter's three operations on a real mapping: storing scan lines,
// carrying the band over, converting it, pass after pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

#include "converter/BandConverter.h"
#include "converter/Geometry.h"
#include "converter/HeadLineRecord.h"
#include "converter/HeadProfiles.h"
#include "converter/ReferenceKernel.h"
#include "sharedarea/Status.h"
#include "tests/converter/ConverterFixture.h"
#include "tests/converter/KernelSupport.h"

namespace ovra::test {
namespace {

constexpr std::int32_t kLine = 64;
// A header whose passes convert no column: conversions only count passes.
constexpr std::int32_t kNoColumns = -1056;

std::vector<std::uint8_t> filledLine(std::int32_t length, std::uint8_t value) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(length), value);
}

// Content of stored line `index` of plate `plate`: differs per byte, line and plate.
std::uint8_t patternByte(std::int64_t index, std::int32_t plate, std::int32_t byte) {
    return static_cast<std::uint8_t>(index * 7 + plate * 101 + byte * 3 + 1);
}

bool linesEqual(std::span<const std::uint8_t> band, std::int64_t line, std::int64_t pattern, std::int32_t plate,
                std::int32_t length = kLine) {
    for (std::int32_t b = 0; b < length; ++b) {
        if (band[static_cast<std::size_t>(line * length + b)] != patternByte(pattern, plate, b)) {
            return false;
        }
    }
    return true;
}

class ConverterPass : public ConverterTest {
protected:
    // Stores `count` lines of the pattern, numbered from `first`.
    void storePattern(std::int64_t first, std::int64_t count) {
        const std::int32_t length = header().m_LineLength;
        std::vector<std::uint8_t> line(static_cast<std::size_t>(length));
        for (std::int64_t index = first; index < first + count; ++index) {
            for (std::int32_t plate = 0; plate < header().m_PlateCount; ++plate) {
                for (std::int32_t b = 0; b < length; ++b) {
                    line[static_cast<std::size_t>(b)] = patternByte(index, plate, b);
                }
                writeLine(plate, line);
            }
            m_Converter->store();
        }
    }
    // Converts until `passes` passes are done.
    void convertPasses(int passes) {
        for (int i = 0; i < passes; ++i) {
            m_Converter->convertAllPlate();
        }
    }
    // Stores blank lines until the band is complete; the number of stores.
    int completeBand() {
        const auto blank = filledLine(kLine, 0);
        for (int stores = 1; stores <= 20000; ++stores) {
            if (storeLine(blank) == 1) {
                return stores;
            }
        }
        return -1;
    }
};

// Storing.

TEST_F(ConverterPass, StoresBeforeTheFirstCarryOverNeverCompleteTheBand) {
    start(validHeader(1));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(storeLine(filledLine(kLine, 9)), 0);
    }
    EXPECT_EQ(m_Converter->storedLines(), 5);
}

TEST_F(ConverterPass, EachPlatesLineComesFromItsOwnPlaceInTheDataRegion) {
    JobHeader h = validHeader(3, 1000);
    BandConverter& converter = start(h);
    for (std::int32_t plate = 0; plate < 3; ++plate) {
        writeLine(plate, filledLine(1000, static_cast<std::uint8_t>(0x10 + plate)));
    }
    base()[2072] = 0xE1;  // plate 2's first byte
    base()[3071] = 0xE2;  // and its last
    LogCapture log;
    converter.store();
    EXPECT_EQ(log.entries(), (std::vector<LogEntry>{{"Info ", "start store\n"}, {"Info ", "end store\n"}}));
    for (std::int32_t plate = 0; plate < 3; ++plate) {
        const auto band = converter.bandBuffer(plate);
        std::vector<std::uint8_t> expected = filledLine(1000, static_cast<std::uint8_t>(0x10 + plate));
        if (plate == 2) {
            expected.front() = 0xE1;
            expected.back() = 0xE2;
        }
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), band.begin())) << plate;
        EXPECT_TRUE(std::all_of(band.begin() + 1000, band.end(), [](std::uint8_t b) { return b == 0; }));
    }
}

TEST_F(ConverterPass, TheStoreThatReachesTheNeededLinesCompletesTheBand) {
    // The first carry-over at 600000, step 300, pitch 1 wants 128 lines.
    BandConverter& converter = start(validHeader(1));
    converter.carryOut();
    ASSERT_EQ(converter.neededLines(), 128);
    for (int i = 1; i < 128; ++i) {
        ASSERT_EQ(storeLine(filledLine(kLine, 1)), 0) << i;
    }
    EXPECT_EQ(storeLine(filledLine(kLine, 1)), 1);
    // Completion is equality: one more line that fits is stored and not complete.
    EXPECT_EQ(storeLine(filledLine(kLine, 1)), 0);
    EXPECT_EQ(converter.storedLines(), 129);
}

TEST_F(ConverterPass, AStoreIntoFullBandBuffersWritesNothingAndAnswersComplete) {
    JobHeader h = validHeader(2);
    h.m_BandBufferSize = 3 * kLine + kLine / 2;  // three lines and a part line
    BandConverter& converter = start(h);
    storePattern(0, 3);
    ASSERT_EQ(converter.storedLines(), 3);
    LogCapture log;
    EXPECT_EQ(storeLine(filledLine(kLine, 0xFF)), 1);
    EXPECT_EQ(converter.storedLines(), 3);
    for (std::int32_t plate = 0; plate < 2; ++plate) {
        const auto band = converter.bandBuffer(plate);
        for (std::int64_t j = 0; j < 3; ++j) {
            EXPECT_TRUE(linesEqual(band, j, j, plate)) << plate << ":" << j;
        }
        EXPECT_TRUE(std::all_of(band.begin() + 3 * kLine, band.end(), [](std::uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(log.entries(),
              (std::vector<LogEntry>{{"Info ", "start store\n"},
                                     {"Error", "store: the band buffers hold no line 3; the line is not stored\n"},
                                     {"Info ", "end store\n"}}));
}

// The store in two steps, as the command loop makes it: the line set is
// taken in under the lock and answered, and filed into the band buffers
// after the lock is free again, when the parent may already be writing the
// next set into the data region. The bands and their ink spans are those of
// the set as it stood at the take-in, whichever step files it.
enum class Filing { eFileLines, eNextTakeIn, eCarryOut, eConversion };

struct TwoStepCase {
    const char* name;
    std::int32_t plates;
    std::int32_t lineLength;  // 3 x 100000 bytes: more than the intake holds
    Filing filing;
};

void PrintTo(const TwoStepCase& c, std::ostream* out) { *out << c.name; }

class StoreInTwoSteps : public ConverterTest, public ::testing::WithParamInterface<TwoStepCase> {};

TEST_P(StoreInTwoSteps, FilesTheLineSetAsItStoodWhenItWasTakenIn) {
    const TwoStepCase& c = GetParam();
    JobHeader h = validHeader(c.plates, c.lineLength, kNoColumns);
    h.m_BandBufferSize = std::int64_t{4} * c.lineLength;
    BandConverter& converter = start(h);
    ASSERT_TRUE(converter.isReady());
    const auto length = static_cast<std::size_t>(c.lineLength);
    // Ink from a tenth of the line to its middle, a byte pattern per plate.
    std::vector<std::vector<std::uint8_t>> taken;
    for (std::int32_t plate = 0; plate < c.plates; ++plate) {
        std::vector<std::uint8_t> line(length, 0);
        for (std::size_t x = length / 10; x < length / 2; ++x) {
            line[x] = static_cast<std::uint8_t>(0x80 + (x * 13 + static_cast<std::size_t>(plate) * 7) % 0x7F);
        }
        writeLine(plate, line);
        taken.push_back(std::move(line));
    }

    ASSERT_EQ(converter.takeInLines(), 0);
    // The parent writes the next set, all ink, as soon as it has the reply.
    for (std::int32_t plate = 0; plate < c.plates; ++plate) {
        writeLine(plate, filledLine(c.lineLength, 0xFF));
    }
    switch (c.filing) {
        case Filing::eFileLines:
            converter.fileLines();
            break;
        case Filing::eNextTakeIn:
            converter.takeInLines();
            break;
        case Filing::eCarryOut:
            // Before the first pass the carry-over keeps the lines where they are.
            converter.carryOut();
            break;
        case Filing::eConversion:
            converter.convertAllPlate();
            break;
    }
    for (std::int32_t plate = 0; plate < c.plates; ++plate) {
        SCOPED_TRACE(testing::Message() << "plate " << plate);
        const auto band = converter.bandBuffer(plate);
        EXPECT_TRUE(std::equal(taken[static_cast<std::size_t>(plate)].begin(),
                               taken[static_cast<std::size_t>(plate)].end(), band.begin()));
        EXPECT_EQ(converter.inkSpans(plate)[0],
                  (InkSpan{static_cast<std::int32_t>(length / 10), static_cast<std::int32_t>(length / 2)}));
    }
    if (c.filing == Filing::eNextTakeIn) {
        // The next set goes to the next band line, as it stood at its take-in.
        converter.fileLines();
        for (std::int32_t plate = 0; plate < c.plates; ++plate) {
            const auto band = converter.bandBuffer(plate);
            EXPECT_TRUE(std::all_of(band.begin() + c.lineLength, band.begin() + 2 * c.lineLength,
                                    [](std::uint8_t b) { return b == 0xFF; }))
                << "plate " << plate;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreInTwoSteps,
    ::testing::Values(TwoStepCase{"FiledAfterTheReply", 4, 1000, Filing::eFileLines},
                      TwoStepCase{"FiledByTheNextStore", 4, 1000, Filing::eNextTakeIn},
                      TwoStepCase{"FiledByTheCarryOver", 4, 1000, Filing::eCarryOut},
                      TwoStepCase{"FiledByTheConversion", 4, 1000, Filing::eConversion},
                      TwoStepCase{"LargerThanTheIntake", 3, 100000, Filing::eFileLines},
                      TwoStepCase{"LargerThanTheIntakeThenTheNextStore", 3, 100000, Filing::eNextTakeIn}),
    [](const testing::TestParamInfo<TwoStepCase>& info) { return std::string(info.param.name); });

// Carry-over: 600000 (depth 4), step 300, pitch 1, 2000 lines.

struct CarryCase {
    std::int32_t scans;
    std::int64_t storedBefore;            // lines of the pattern stored before
    std::int64_t needed;                  // band target afterwards
    std::int64_t stored;                  // lines held afterwards
    std::optional<std::int64_t> keptFrom;  // pattern line now at band line 0, when lines move
    bool cleared;
    std::vector<LogEntry> log;
};

void PrintTo(const CarryCase& c, std::ostream* out) { *out << "pass " << c.scans; }

class CarryOver : public ConverterPass, public testing::WithParamInterface<CarryCase> {};

TEST_P(CarryOver, MovesTheSharedLinesAndSetsTheBandCounters) {
    const CarryCase& c = GetParam();
    BandConverter& converter = start(validHeader(2, kLine, kNoColumns));
    convertPasses(c.scans);
    storePattern(0, c.storedBefore);
    const std::vector<std::uint8_t> before0(converter.bandBuffer(0).begin(), converter.bandBuffer(0).end());

    LogCapture log;
    converter.carryOut();
    EXPECT_EQ(converter.scans(), c.scans);
    EXPECT_EQ(converter.neededLines(), c.needed);
    EXPECT_EQ(converter.storedLines(), c.stored);
    EXPECT_EQ(log.entries(), c.log);

    for (std::int32_t plate = 0; plate < 2; ++plate) {
        const auto band = converter.bandBuffer(plate);
        if (c.cleared) {
            EXPECT_TRUE(std::all_of(band.begin(), band.end(), [](std::uint8_t b) { return b == 0; }));
            continue;
        }
        const std::int64_t from = c.keptFrom.value_or(0);
        const std::int64_t moved = c.keptFrom ? c.stored : 0;
        for (std::int64_t j = 0; j < c.storedBefore; ++j) {
            // Moved lines first; the lines after them keep what they held.
            const std::int64_t expected = j < moved ? from + j : j;
            ASSERT_TRUE(linesEqual(band, j, expected, plate)) << "plate " << plate << " line " << j;
        }
    }
    if (!c.keptFrom && !c.cleared) {
        EXPECT_TRUE(std::equal(before0.begin(), before0.end(), converter.bandBuffer(0).begin()));
    }
    // The parent stores the rest of the band.
    EXPECT_EQ(completeBand(), c.needed - c.stored);
}

LogEntry infoEntry(const char* message) { return {"Info ", message}; }

INSTANTIATE_TEST_SUITE_P(
    Passes, CarryOver,
    testing::Values(
        // The first carry-over: the band grows from line 0.
        CarryCase{0, 3, 128, 3, std::nullopt, false, {}},
        CarryCase{4, 3, 1328, 3, std::nullopt, false, {}},
        // From pass 5 the band slides: lines 300 to 1327 move to 0 to 1027.
        CarryCase{5, 1328, 1328, 1028, 300, false,
                  {infoEntry("start carryout\n"),
                   infoEntry("m_CarryoutBuffSize:64\toffsetAdjustment:19200\ttmpLength:65792\n"),
                   infoEntry("m_CarryoutBuffSize:64\toffsetAdjustment:19200\ttmpLength:65792\n"),
                   infoEntry("end carryout\n")}},
        // The previous band ends at the page end: 2000 - 1200 lines are kept.
        CarryCase{8, 1328, 1328, 800, 300, false,
                  {infoEntry("start carryout\n"),
                   infoEntry("m_CarryoutBuffSize:64\toffsetAdjustment:19200\ttmpLength:51200\n"),
                   infoEntry("m_CarryoutBuffSize:64\toffsetAdjustment:19200\ttmpLength:51200\n"),
                   infoEntry("end carryout\n")}},
        // The band starts past the last line: only cleared, the count stays.
        CarryCase{11, 200, 1328, 200, std::nullopt, true,
                  {infoEntry("start carryout without new line\n"), infoEntry("end carryout without new line\n")}}));

TEST_F(ConverterPass, AWideBandMovesItsSharedLinesAsANarrowOneDoes) {
    // Bands of more than 16 MiB are written round the caches, the lines the
    // carry-over keeps too: in steps of the pass step's 300 lines, here four
    // of them (the last one short), each starting at another alignment.
    constexpr std::int32_t kWide = 6401;
    BandConverter& converter = start(validHeader(2, kWide, kNoColumns));
    convertPasses(5);
    storePattern(0, 1328);
    converter.carryOut();
    ASSERT_EQ(converter.storedLines(), 1028);
    for (std::int32_t plate = 0; plate < 2; ++plate) {
        const auto band = converter.bandBuffer(plate);
        for (std::int64_t j = 0; j < 1328; ++j) {
            // Lines 300 to 1327 moved to 0 to 1027; the rest keep theirs.
            const std::int64_t expected = j < 1028 ? 300 + j : j;
            ASSERT_TRUE(linesEqual(band, j, expected, plate, kWide)) << "plate " << plate << " line " << j;
        }
    }
}

TEST_F(ConverterPass, APassStepBeyondTheHeadKeepsNoLine) {
    JobHeader h = validHeader(1, kLine, kNoColumns);
    h.m_PassStep = 2000;
    h.m_TotalLines = 100000;
    BandConverter& converter = start(h);
    convertPasses(5);
    storePattern(0, 1328);
    const std::vector<std::uint8_t> before(converter.bandBuffer(0).begin(), converter.bandBuffer(0).end());
    LogCapture log;
    converter.carryOut();
    // Start 2000, previous band 0 to 1327: no line in common.
    EXPECT_EQ(converter.storedLines(), 0);
    EXPECT_EQ(converter.neededLines(), 1328);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), converter.bandBuffer(0).begin()));
    EXPECT_EQ(log.entries(),
              (std::vector<LogEntry>{
                  {"Error", "carryOut: the band of pass 5 shares no line with the previous one (-672)\n"},
                  infoEntry("start carryout\n"),
                  infoEntry("m_CarryoutBuffSize:64\toffsetAdjustment:128000\ttmpLength:0\n"),
                  infoEntry("end carryout\n")}));
    EXPECT_EQ(completeBand(), 1328);
}

TEST_F(ConverterPass, ABandBufferShorterThanTheHeadMovesOnlyLinesInside) {
    JobHeader h = validHeader(1, kLine, kNoColumns);
    h.m_BandBufferSize = 1000 * kLine;
    BandConverter& converter = start(h);
    convertPasses(5);
    storePattern(0, 1000);
    converter.carryOut();
    // Lines 300 to 999 move to 0 to 699; the rest of the 1028 kept lines lie outside.
    EXPECT_EQ(converter.storedLines(), 1028);
    const auto band = converter.bandBuffer(0);
    for (std::int64_t j = 0; j < 1000; ++j) {
        ASSERT_TRUE(linesEqual(band, j, j < 700 ? j + 300 : j, 0)) << j;
    }
    // No room for another line: answered complete, nothing written.
    EXPECT_EQ(storeLine(filledLine(kLine, 0xFF)), 1);
    EXPECT_EQ(converter.storedLines(), 1028);
}

// Pass counters.

TEST_F(ConverterPass, PassIndexWrapsAtPassesPerCycle) {
    struct Case {
        std::int16_t interleave, pitch;
        int conversions;
        std::int32_t index, cycles;
    };
    for (const Case c : {Case{2, 2, 4, 0, 1}, Case{2, 2, 3, 3, 0}, Case{2, 2, 5, 1, 1}, Case{2, 1, 5, 1, 2},
                         Case{1, 1, 3, 0, 3}, Case{2, 0, 3, 3, 0}}) {
        JobHeader h = validHeader(1, kLine, kNoColumns);
        h.m_Interleave = c.interleave;
        h.m_NozzlePitch = c.pitch;
        BandConverter& converter = start(h);
        convertPasses(c.conversions);
        EXPECT_EQ(converter.passIndex(), c.index) << c.interleave << "x" << c.pitch << " after " << c.conversions;
        EXPECT_EQ(converter.cycleCount(), c.cycles) << c.interleave << "x" << c.pitch << " after " << c.conversions;
        // The carry-over counts the passes made from the two counters.
        converter.carryOut();
        EXPECT_EQ(converter.scans(), c.conversions);
        detach();
    }
}

// Conversion.

TEST_F(ConverterPass, ConversionClearsTheWholeOutputRegionAndNothingAfterIt) {
    JobHeader h = validHeader(2, kLine, 10 - 1056);
    const std::size_t mapping = mappingSizeFor(h) + 100;
    BandConverter& converter = start(h, mapping);
    std::memset(base() + 72 + h.m_OutputOffset, 0xEE, mapping - 72 - h.m_OutputOffset);
    LogCapture log;
    converter.convertAllPlate();
    const auto region = output();
    EXPECT_TRUE(std::all_of(region.begin(), region.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(region.end(), region.end() + 100, [](std::uint8_t b) { return b == 0xEE; }));
    const std::vector<LogEntry> plate = {infoEntry("start olConvert\n"), infoEntry("end olConvert\n"), infoEntry("scans = :0\n")};
    std::vector<LogEntry> expected = plate;
    expected.insert(expected.end(), plate.begin(), plate.end());
    EXPECT_EQ(log.entries(), expected);
}

TEST_F(ConverterPass, SingleLitPixelsLandInTheirRecords) {
    // Line offset 0: on pass 0 nozzle n looks at scan line n. Both plates
    // are in mode 0, whose windows admit the nozzles below.
    JobHeader h = validHeader(2);
    h.m_LineOffset = 0;
    BandConverter& converter = start(h);
    converter.carryOut();
    for (std::int32_t line = 0; line < 128; ++line) {
        auto plate0 = filledLine(kLine, 0);
        auto plate1 = filledLine(kLine, 0);
        if (line == 50) {
            plate0[40] = 255;  // nozzle 50, row 2 (offset -352): column 392
        }
        if (line == 100) {
            plate1[33] = 130;  // nozzle 100, row 4 (offset -488): column 521, drop 2
        }
        writeLine(0, plate0);
        writeLine(1, plate1);
        converter.store();
    }
    // Pass 0 is even: column 521 is not converted now, 392 is.
    converter.convertAllPlate();
    const auto out = output();
    const std::size_t stride = h.m_PlateStride;
    std::vector<std::size_t> nonZero;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != 0) {
            nonZero.push_back(i);
        }
    }
    // Record 392 / 2 = 196 of plate 0: nozzle 50 is byte 24, bits 3-2; sum A 0C 00.
    const std::size_t record = 196 * kRecordBytes;
    EXPECT_EQ(nonZero, (std::vector<std::size_t>{record + 24, record + 332}));
    EXPECT_EQ(out[record + 24], 0x0C);
    EXPECT_EQ(out[record + 332], 0x0C);

    // Pass 1 is odd at 600000; the same band (no carry-over in between).
    converter.convertAllPlate();
    nonZero.clear();
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != 0) {
            nonZero.push_back(i);
        }
    }
    // Record 521 / 2 = 260 of plate 1: nozzle 100 is byte 49, top bits; sum A 00 80.
    const std::size_t record1 = stride + 260 * kRecordBytes;
    EXPECT_EQ(nonZero, (std::vector<std::size_t>{record1 + 49, record1 + 333}));
    EXPECT_EQ(out[record1 + 49], 0x80);
    EXPECT_EQ(out[record1 + 333], 0x80);
}

TEST_F(ConverterPass, APlateWithoutAProfileConvertsToZeroRecords) {
    JobHeader h = validHeader(2, kLine, 600 - 1056);
    h.m_PlateMask = 0b01;  // only plate 0 gets a profile
    BandConverter& converter = start(h);
    ASSERT_EQ(converter.profiles().size(), 1u);
    convertPasses(4);
    converter.carryOut();
    while (storeLine(filledLine(kLine, 255)) == 0) {
    }
    LogCapture log;
    converter.convertAllPlate();
    const auto out = output();
    const auto plate0 = out.subspan(0, h.m_PlateStride);
    const auto plate1 = out.subspan(h.m_PlateStride);
    EXPECT_FALSE(std::all_of(plate0.begin(), plate0.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(plate1.begin(), plate1.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"convertAllPlate: plates 1 to 1 have no plate profile and fire no nozzle\n"});
}

struct BoundsCase {
    const char* name;
    std::function<void(JobHeader&)> change;
    std::int64_t mappingChange;  // bytes added to the mapping the valid header needs
    std::vector<std::string> errors;
};

void PrintTo(const BoundsCase& c, std::ostream* out) { *out << c.name; }

class OutputBounds : public ConverterPass, public testing::WithParamInterface<BoundsCase> {};

// Two plates, 529 records of room each (177744 bytes), 528 written per pass.
constexpr std::uint32_t kStride = 529 * 336;

TEST_P(OutputBounds, RecordsOutsideTheRegionOrTheMappingAreNotWritten) {
    const BoundsCase& c = GetParam();
    JobHeader h = validHeader(2, kLine);
    ASSERT_EQ(h.m_PlateStride, kStride);
    const std::size_t valid = mappingSizeFor(h);
    c.change(h);
    const std::size_t mapping = static_cast<std::size_t>(static_cast<std::int64_t>(valid) + c.mappingChange);
    BandConverter& converter = start(h, mapping);
    // Everything after the data region is marked; what the conversion may
    // not touch must keep the mark.
    const std::size_t dataEnd = 72 + 2 * kLine;
    std::memset(base() + dataEnd, 0xEE, mapping - dataEnd);
    LogCapture log;
    converter.convertAllPlate();
    EXPECT_EQ(log.errors(), c.errors);
    const std::uint64_t regionBegin = 72 + std::uint64_t{h.m_OutputOffset};
    const std::uint64_t regionEnd = std::min<std::uint64_t>(regionBegin + h.m_OutputSize, mapping);
    for (std::size_t i = dataEnd; i < mapping; ++i) {
        const bool inRegion = i >= regionBegin && i < regionEnd;
        ASSERT_EQ(base()[i], inRegion ? 0 : 0xEE) << "byte " << i;
    }
    EXPECT_EQ(converter.passIndex(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, OutputBounds,
    testing::Values(
        BoundsCase{"region as the header says", [](JobHeader&) {}, 1000, {}},
        BoundsCase{"region past the end of the mapping", [](JobHeader&) {}, -static_cast<std::int64_t>(kStride) + 100,
                   {"convertAllPlate: output region at 200 of m_OutputSize:355488 passes the end of the shared area "
                    "of 178044 bytes\n",
                    "olConvert: 528 records of plate 1 lie outside the output region and are not written\n"}},
        BoundsCase{"output offset past the mapping", [](JobHeader& h) { h.m_OutputOffset = 0x7FFF'FFFF; }, 0,
                   {"convertAllPlate: output region at 2147483719 of m_OutputSize:355488 passes the end of the "
                    "shared area of 355688 bytes\n",
                    "olConvert: 528 records of plate 0 lie outside the output region and are not written\n",
                    "olConvert: 528 records of plate 1 lie outside the output region and are not written\n"}},
        BoundsCase{"second plate past the output size", [](JobHeader& h) { h.m_OutputSize = kStride; }, 0,
                   {"olConvert: 528 records of plate 1 lie outside the output region and are not written\n"}},
        BoundsCase{"output size short of the last records",
                   [](JobHeader& h) { h.m_OutputSize = 2 * kStride - 10 * 336; }, 0,
                   {"olConvert: 9 records of plate 1 lie outside the output region and are not written\n"}},
        BoundsCase{"plate stride past 4 GiB", [](JobHeader& h) { h.m_PlateStride = 0xFFFF'FFFFu; }, 0,
                   {"olConvert: 528 records of plate 1 lie outside the output region and are not written\n"}}));

// Pass after pass against the reference kernel on bands built from the page.

TEST_F(ConverterPass, PassAfterPassMatchesTheReferenceOnThePagesBands) {
    constexpr std::int32_t kLineLength = 700;
    constexpr std::int32_t kTotal = 2000;
    JobHeader h = validHeader(2, kLineLength, 200 - 1056);
    h.m_Reserved24 = 0xDEADBEEF;  // fields the worker does not read
    h.m_Reserved34 = 0xBEEF;
    h.m_Reserved60 = 0xDEADBEEF;
    install(R"(<BlkList><Plate color="0" mode="3"/><Plate color="1" mode="0"/></BlkList>)");
    // Room for the output region twice: it moves during the job.
    const std::size_t regionBytes = h.m_OutputSize;
    BandConverter& converter = start(h, mappingSizeFor(h) + regionBytes);
    ASSERT_EQ(converter.profiles().size(), 2u);

    std::vector<std::vector<std::uint8_t>> page(2, std::vector<std::uint8_t>(std::size_t{kTotal} * kLineLength));
    std::uint32_t state = 7;
    for (auto& plate : page) {
        for (std::uint8_t& pixel : plate) {
            state = state * 1664525u + 1013904223u;
            pixel = static_cast<std::uint8_t>(state >> 24);
        }
    }

    // The parent sends the page's lines one after the other, blank ones past its end.
    std::int64_t nextLine = 0;
    for (std::int32_t pass = 0; pass < 13; ++pass) {
        SCOPED_TRACE(testing::Message() << "pass " << pass);
        converter.carryOut();
        // The band of this pass: from max(0, (pass - 4) x 300), one head high.
        const std::int64_t bandStart = std::max<std::int64_t>(0, (pass - 4) * 300);
        const std::int64_t bandEnd = (pass - 4) * 300 + 1328;
        const std::int64_t previousEnd = bandEnd - 300;
        for (int reply = 0; reply == 0; ++nextLine) {
            for (std::int32_t plate = 0; plate < 2; ++plate) {
                std::vector<std::uint8_t> line(kLineLength, 0);
                if (nextLine < kTotal) {
                    std::memcpy(line.data(), page[plate].data() + nextLine * kLineLength, kLineLength);
                }
                writeLine(plate, line);
            }
            reply = converter.store();
        }
        if (previousEnd <= kTotal) {
            // Until the page end the band is completed by exactly its new lines.
            EXPECT_EQ(nextLine, bandEnd);
        }

        std::vector<std::uint8_t> lastRecords;
        if (pass == 6) {
            lastRecords.assign(output().begin(), output().end());
            header().m_OutputOffset += static_cast<std::uint32_t>(regionBytes);
        }
        converter.convertAllPlate();
        if (pass == 6) {
            // The conversion went to the new place; the old one keeps pass 5's records.
            const std::uint8_t* old = output().data() - regionBytes;
            EXPECT_TRUE(std::equal(lastRecords.begin(), lastRecords.end(), old));
        }

        for (std::int32_t plate = 0; plate < 2; ++plate) {
            std::vector<std::uint8_t> band(std::size_t{1328} * kLineLength, 0);
            for (std::int64_t j = 0; j < 1328 && bandStart + j < kTotal; ++j) {
                std::memcpy(band.data() + j * kLineLength, page[plate].data() + (bandStart + j) * kLineLength,
                            kLineLength);
            }
            std::vector<std::uint8_t> expected(h.m_PlateStride, 0);
            const PlateConversion reference = conversionFor(h, pass, pass % 2, band, expected,
                                                            *findHeadProfile(600000, plate == 0 ? 3 : 0)->profile);
            convertPlateReference(reference);
            const std::uint8_t* actual = output().data() + plate * h.m_PlateStride;
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), actual)) << "plate " << plate;
            if (pass >= 11) {
                // Past the page: nothing prints.
                EXPECT_TRUE(std::all_of(expected.begin(), expected.end(), [](std::uint8_t b) { return b == 0; }));
            } else if (pass >= 4 && pass <= 9) {
                EXPECT_FALSE(std::all_of(expected.begin(), expected.end(), [](std::uint8_t b) { return b == 0; }));
            }
        }
    }
}

}  // namespace
}  // namespace ovra::test
