// Converter set-up against a real mapping: the reply, the buffers, headers
// that cannot be served, failing allocations, the plate list file, and what
// a failed converter does with later requests.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <vector>

#include "converter/BandConverter.h"
#include "converter/BufferMemory.h"
#include "converter/HeadProfiles.h"
#include "sharedarea/Status.h"
#include "tests/converter/ConverterFixture.h"

namespace ovra::test {
namespace {

bool allZero(std::span<const std::uint8_t> bytes) {
    // An empty span also counts as all zero, so a check with this helper proves something only
    // next to a check of the size.
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

using ConverterSetUp = ConverterTest;

// The sizes follow from the header: 1328 lines of 100 bytes make one band buffer, and interleave 2
// times pitch 3 makes 6 passes per cycle. Plate 3 is one past the last, and asking for it gives an
// empty span.
TEST_F(ConverterSetUp, AValidHeaderGetsZeroedBuffersAndReady) {
    JobHeader h = validHeader(3, 100);
    h.m_Interleave = 2;
    h.m_NozzlePitch = 3;
    BandConverter& converter = start(h);
    EXPECT_EQ(status(), eReady);
    EXPECT_TRUE(converter.isReady());
    EXPECT_EQ(converter.passesPerCycle(), 6);
    for (std::int32_t plate = 0; plate < 3; ++plate) {
        const auto band = converter.bandBuffer(plate);
        EXPECT_EQ(band.size(), std::size_t{1328} * 100);
        EXPECT_TRUE(allZero(band)) << plate;
    }
    EXPECT_TRUE(converter.bandBuffer(3).empty());
    EXPECT_EQ(converter.storedLines(), 0);
    EXPECT_EQ(converter.neededLines(), 0);
    EXPECT_EQ(converter.scans(), 0);
    EXPECT_EQ(converter.passIndex(), 0);
    EXPECT_EQ(converter.cycleCount(), 0);
    // Set-up gives the lock back as often as it took it.
    EXPECT_EQ(m_Lock->depth(), 0);
}

TEST_F(ConverterSetUp, PassesPerCycleKeepTheLow16BitsOfTheProduct) {
    struct Case {
        std::int16_t interleave, pitch, passesPerCycle;
    };
    // 300 x 300 is 90000, and 90000 - 65536 leaves 24464. 256 x 256 is exactly 65536, so nothing
    // is left. A negative product that fits in 16 bits, such as -2 x 3, keeps its sign.
    for (const Case c : {Case{2, 1, 2}, Case{1, 4, 4}, Case{300, 300, 24464}, Case{256, 256, 0}, Case{-2, 3, -6}}) {
        JobHeader h = validHeader(1);
        h.m_Interleave = c.interleave;
        h.m_NozzlePitch = c.pitch;
        BandConverter& converter = start(h);
        EXPECT_EQ(converter.passesPerCycle(), c.passesPerCycle) << c.interleave << " x " << c.pitch;
        detach();
    }
}

TEST_F(ConverterSetUp, NoPlatesIsReadyWithoutBandBuffers) {
    JobHeader h = validHeader(0);
    // A band buffer size of 0 is accepted here because there is no plate to need one. With plates
    // in the header the same 0 is answered with eAllocError.
    h.m_BandBufferSize = 0;
    BandConverter& converter = start(h);
    EXPECT_EQ(status(), eReady);
    EXPECT_TRUE(converter.bandBuffer(0).empty());
    // A store copies nothing but counts a line.
    EXPECT_EQ(converter.store(), 0);
    EXPECT_EQ(converter.storedLines(), 1);
}

TEST_F(ConverterSetUp, LaterHeaderChangesHaveNoEffect) {
    BandConverter& converter = start(validHeader(2, 64));
    // The mapping is changed after set-up but before the store. A store that read the plate count
    // from the mapping again would see 0 and leave both bands zeroed, and one that read the line
    // length again would copy only 8 of the 64 bytes.
    header().m_PlateCount = 0;
    header().m_LineLength = 8;
    const std::vector<std::uint8_t> line(64, 0x5A);
    writeLine(0, line);
    writeLine(1, line);
    converter.store();
    for (std::int32_t plate = 0; plate < 2; ++plate) {
        const auto band = converter.bandBuffer(plate);
        EXPECT_TRUE(std::equal(line.begin(), line.end(), band.begin())) << plate;
    }
}

// Each case changes one valid header of 2 plates with 64-byte lines. The error is the complete log
// text with its newline, because the test compares the whole list of logged errors.
struct UnservableCase {
    const char* name;
    std::function<void(JobHeader&)> change;
    std::size_t mappingSize;  // 0: as the header needs
    const char* error;
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const UnservableCase& c, std::ostream* out) { *out << c.name; }

class UnservableHeader : public ConverterTest, public testing::WithParamInterface<UnservableCase> {};

TEST_P(UnservableHeader, IsAnsweredWithAllocErrorAndLeavesTheConverterFailed) {
    const UnservableCase& c = GetParam();
    JobHeader h = validHeader(2, 64);
    c.change(h);
    // The default size comes from an unchanged valid header, not from the changed one, whose
    // negative or huge fields could not size a mapping.
    const std::size_t mapping = c.mappingSize != 0 ? c.mappingSize : mappingSizeFor(validHeader(2, 64));
    LogCapture log;
    BandConverter& converter = start(h, mapping);
    EXPECT_EQ(status(), eAllocError);
    EXPECT_FALSE(converter.isReady());
    EXPECT_EQ(log.errors(), std::vector<std::string>{c.error});
    EXPECT_EQ(m_Lock->depth(), 0);

    // Later requests leave the shared area as it is and touch no buffer.
    std::memset(base() + 4, 0xA5, size() - 4);
    // The copy is taken after the fill, so it holds the pattern as well as the first 4 bytes that
    // the fill left out. The comparison below covers both.
    const std::vector<std::uint8_t> before(base(), base() + size());
    // The return value 0 does not tell a failed converter from a working one whose band still
    // lacks lines. The status and isReady() do.
    EXPECT_EQ(converter.store(), 0);
    converter.carryOut();
    converter.convertAllPlate();
    EXPECT_EQ(converter.store(), 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), base()));
    EXPECT_EQ(converter.storedLines(), 0);
    EXPECT_EQ(converter.passIndex(), 0);
    // One error comes from set-up and four from the four requests above, since the same capture
    // runs through the whole test.
    EXPECT_EQ(log.errors().size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, UnservableHeader,
    testing::Values(
        UnservableCase{"line length 0", [](JobHeader& h) { h.m_LineLength = 0; }, 0,
                       "m_LineLength:0 cannot size a scan line\n"},
        UnservableCase{"negative line length", [](JobHeader& h) { h.m_LineLength = -64; }, 0,
                       "m_LineLength:-64 cannot size a scan line\n"},
        UnservableCase{"negative plate count", [](JobHeader& h) { h.m_PlateCount = -1; }, 0,
                       "m_PlateCount:-1 cannot count band buffers\n"},
        UnservableCase{"negative band buffer size", [](JobHeader& h) { h.m_BandBufferSize = -1; }, 0,
                       "m_BandBufferSize:-1 cannot size a band buffer\n"},
        UnservableCase{"band buffers of no bytes", [](JobHeader& h) { h.m_BandBufferSize = 0; }, 0,
                       "m_BandBufferSize:0 cannot size a band buffer\n"},
        UnservableCase{"band buffers of 4 GiB", [](JobHeader& h) { h.m_BandBufferSize = std::int64_t{1} << 32; },
                       0, "m_BandBufferSize:4294967296 cannot size a band buffer\n"},
        UnservableCase{"band buffer size beyond 4 GiB without plates",
                       [](JobHeader& h) {
                           // The upper limit on the size holds even without plates, unlike the
                           // refusal of size 0, which needs at least one plate.
                           h.m_PlateCount = 0;
                           h.m_BandBufferSize = std::numeric_limits<std::int64_t>::max();
                       },
                       0, "m_BandBufferSize:9223372036854775807 cannot size a band buffer\n"},
        UnservableCase{"data region one byte past the mapping", [](JobHeader& h) { h.m_PlateCount = 3; },
                       72 + 3 * 64 - 1,
                       "data region of m_PlateCount:3 lines of m_LineLength:64 does not fit the shared area of 263 "
                       "bytes\n"},
        UnservableCase{"plate count and line length at their limits",
                       [](JobHeader& h) {
                           // The product needs 64 bits. Its low 32 bits are just 1, so 32-bit
                           // arithmetic would find a region of 1 byte that seems to fit into the
                           // 1000-byte mapping.
                           h.m_PlateCount = std::numeric_limits<std::int32_t>::max();
                           h.m_LineLength = std::numeric_limits<std::int32_t>::max();
                       },
                       1000,
                       "data region of m_PlateCount:2147483647 lines of m_LineLength:2147483647 does not fit the "
                       "shared area of 1000 bytes\n"},
        UnservableCase{"mapping shorter than the header", [](JobHeader&) {}, 40,
                       "shared area of 40 bytes holds no job header\n"}));

// The third of four band buffers, or the carry-out buffer, cannot be had.
struct FailingMemory {
    // The state is static because the three functions are installed as plain function pointers and
    // have no object to keep it in. It therefore lasts from one test to the next until the fixture
    // resets it.
    static inline int s_FailZeroedAt = -1;  // index of the band buffer that fails
    static inline bool s_FailCarryout = false;
    static inline int s_Zeroed = 0;
    static inline int s_Allocated = 0;
    static inline int s_Released = 0;

    static void* allocateZeroed(std::size_t bytes) {
        // The counter goes up on failing calls too. With index 2, calls 0 and 1 succeed, call 2
        // fails and the counter ends at 3. The default of -1 never matches, because counting
        // starts at 0.
        if (s_Zeroed++ == s_FailZeroedAt) {
            // The converter logs the last error, so errno has to be set for the 12 in the expected
            // messages to appear.
            errno = ENOMEM;
            return nullptr;
        }
        ++s_Allocated;
        return std::calloc(bytes, 1);
    }
    static void* allocate(std::size_t bytes) {
        if (s_FailCarryout) {
            errno = ENOMEM;
            return nullptr;
        }
        ++s_Allocated;
        return std::malloc(bytes);
    }
    static void release(void* block) {
        // Null blocks are not counted, so the number of releases can be compared directly with the
        // number of successful allocations.
        if (block != nullptr) {
            ++s_Released;
        }
        std::free(block);
    }
};

class FailingAllocation : public ConverterTest {
protected:
    FailingAllocation() {
        FailingMemory::s_FailZeroedAt = -1;
        FailingMemory::s_FailCarryout = false;
        FailingMemory::s_Zeroed = FailingMemory::s_Allocated = FailingMemory::s_Released = 0;
        // The table has to be replaced before start(), since set-up already allocates through it.
        bufferMemory() = {&FailingMemory::allocateZeroed, &FailingMemory::allocate, &FailingMemory::release};
    }
    // The table outlives the fixture, so without this later tests would still allocate through the
    // failing functions.
    ~FailingAllocation() override { bufferMemory() = defaultBufferMemory(); }
};

// Each buffer takes 1328 x 100 = 132800 bytes. The running total in the message already includes
// the buffer that failed: 3 x 132800 = 398400.
TEST_F(FailingAllocation, OfTheThirdBandBufferLogsItsIndexAndTheRunningTotal) {
    FailingMemory::s_FailZeroedAt = 2;
    LogCapture log;
    BandConverter& converter = start(validHeader(4, 100));
    EXPECT_EQ(status(), eAllocError);
    EXPECT_FALSE(converter.isReady());
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"cannot malloc m_BandBuffer[2]:132800, buffsum:398400, getlasterr:12\n"});
    // No further buffer was asked for; what was allocated goes at destruction.
    EXPECT_EQ(FailingMemory::s_Zeroed, 3);
    EXPECT_EQ(FailingMemory::s_Allocated, 2);
    m_Converter.reset();
    EXPECT_EQ(FailingMemory::s_Released, 2);
}

TEST_F(FailingAllocation, OfTheCarryoutBufferIsAnAllocError) {
    FailingMemory::s_FailCarryout = true;
    LogCapture log;
    start(validHeader(2, 100));
    EXPECT_EQ(status(), eAllocError);
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"cannot malloc carryout buff m_CarryoutBuffSize:100, getlasterr:12\n"});
    m_Converter.reset();
    // These are the two band buffers, which were allocated before the carry-out buffer was asked
    // for.
    EXPECT_EQ(FailingMemory::s_Released, 2);
}

TEST_F(FailingAllocation, NeverHappensAfterSetUp) {
    BandConverter& converter = start(validHeader(2, 64, 8 - 1056));
    const int afterSetUp = FailingMemory::s_Allocated;
    EXPECT_EQ(afterSetUp, 3);  // two band buffers and the carry-out buffer
    const std::vector<std::uint8_t> line(64, 200);
    for (int pass = 0; pass < 12; ++pass) {
        converter.carryOut();
        // The loop ends at the first nonzero return, which says that the band is complete. Only
        // then may the pass be converted.
        while (storeLine(line) == 0) {
        }
        converter.convertAllPlate();
    }
    EXPECT_EQ(FailingMemory::s_Allocated, afterSetUp);
    // The converter still exists here, so a release counted now would mean that a buffer was given
    // up in the middle of the job.
    EXPECT_EQ(FailingMemory::s_Released, 0);
}

TEST_F(ConverterSetUp, APlateListThatCannotBeParsedLeavesWithTheLockGivenBack) {
    // The text breaks off inside a tag and is not well-formed XML. That makes the constructor
    // throw, whereas a missing file or a root of another name still ends in eReady without
    // profiles.
    install("<BlkList><Plate color=\"0\"");
    attach(validHeader(1));
    EXPECT_ANY_THROW(BandConverter converter(*m_Area));
    EXPECT_EQ(m_Lock->depth(), 0);
    EXPECT_EQ(status(), 0);  // no reply
}

// Plate profile selection.

const PlateProfile* tableProfile(std::uint32_t resolution, std::int32_t mode) {
    // The result of the lookup is used unchecked, so a case may name only pairs of resolution and
    // mode that the table holds.
    return findHeadProfile(resolution, mode)->profile;
}

struct SelectionCase {
    const char* name;
    std::uint32_t resolution;
    std::uint32_t mask;
    const char* plateList;  // null: no install directory; "": no plate list file
    std::vector<const PlateProfile*> profiles;
};

void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.name; }

class ProfileSelection : public ConverterTest, public testing::WithParamInterface<SelectionCase> {};

TEST_P(ProfileSelection, AppendsOneProfilePerUsablePlateInPlateOrder) {
    const SelectionCase& c = GetParam();
    if (c.plateList == nullptr) {
        uninstall();
    } else {
        install(c.plateList);
    }
    // The plate count stays at 2 in every case. The number of profiles follows the mask and the
    // list instead: mask 0b1011 gives three.
    JobHeader h = validHeader(2);
    h.m_Resolution = c.resolution;
    h.m_PlateMask = c.mask;
    BandConverter& converter = start(h);
    EXPECT_EQ(status(), eReady);
    // This has to be an ASSERT, because the loop below indexes the converter's list by the
    // expected length.
    ASSERT_EQ(converter.profiles().size(), c.profiles.size());
    for (std::size_t i = 0; i < c.profiles.size(); ++i) {
        // The contents are compared, not the addresses, so a plate that takes over its
        // predecessor's profile passes with an equal copy.
        EXPECT_EQ(0, std::memcmp(&converter.profiles()[i], c.profiles[i], sizeof(PlateProfile))) << "position " << i;
    }
}

// Bit n of the mask stands for plate n, while a profile's position counts only the plates that got
// one. With mask 0b101 and only plate 2 in the list, its profile is at position 0. With mask
// 0b1011 and the file order 3, 0, 1, the result is plate 0 in mode 4, then plates 1 and 3 in mode
// 3.
INSTANTIATE_TEST_SUITE_P(
    PlateLists, ProfileSelection,
    testing::Values(
        SelectionCase{"modes 3 and 7 at 600000", 600000, 0b101,
                      R"(<BlkList><Plate color="0" mode="3"/><Plate color="2" mode="7"/></BlkList>)",
                      {tableProfile(600000, 3), tableProfile(600000, 7)}},
        SelectionCase{"a plate missing from the list moves the next one up", 600000, 0b101,
                      R"(<BlkList><Plate color="2" mode="7"/></BlkList>)", {tableProfile(600000, 7)}},
        SelectionCase{"bit 14 is not a plate", 600000, 1u << 14,
                      R"(<BlkList><Plate color="14" mode="3"/></BlkList>)", {}},
        SelectionCase{"mode 1 at 600000 is skipped", 600000, 0b11,
                      R"(<BlkList><Plate color="0" mode="1"/><Plate color="1" mode="3"/></BlkList>)",
                      {tableProfile(600000, 3)}},
        SelectionCase{"mode 1 at 900000 takes the previous plate's profile", 900000, 0b11,
                      R"(<BlkList><Plate color="0" mode="3"/><Plate color="1" mode="1"/></BlkList>)",
                      {tableProfile(900000, 3), tableProfile(900000, 3)}},
        SelectionCase{"mode 2 at 900000 as the first plate fires no nozzle", 900000, 0b11,
                      R"(<BlkList><Plate color="0" mode="2"/><Plate color="1" mode="5"/></BlkList>)",
                      {&kNoNozzleProfile, tableProfile(900000, 5)}},
        SelectionCase{"plate numbers ascend whatever the file's order", 1200000, 0b1011,
                      R"(<BlkList><Plate color="3" mode="3"/><Plate color="0" mode="4"/>)"
                      R"(<Plate color="1" mode="3"/></BlkList>)",
                      {tableProfile(1200000, 4), tableProfile(1200000, 3), tableProfile(1200000, 3)}},
        SelectionCase{"no table at an unknown resolution", 700000, 0b11,
                      R"(<BlkList><Plate color="0" mode="3"/><Plate color="1" mode="0"/></BlkList>)", {}},
        SelectionCase{"no plate list file", 600000, 0b11, "", {}},
        SelectionCase{"a root of another name", 600000, 0b11, R"(<Plates><Plate color="0" mode="3"/></Plates>)", {}},
        SelectionCase{"no install directory", 600000, 0b11, nullptr, {}}));

}  // namespace
}  // namespace ovra::test
