// Profile and pass-parity tables: which mode and resolution get which nozzle
// windows, and which passes convert the odd columns.

#include "converter/HeadProfiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

namespace ovra {
namespace {

// Checks against literal values which nozzle windows findHeadProfile gives for a resolution and
// mode, and which pass indices isOddPass marks as odd. Parameterised suites run one test body over
// rows of cases, while plain tests walk headProfileTable() for bounds, compare whole profiles
// between modes and probe negative and zero interleaves. A lookup can end in three ways: an entry
// with a profile, an entry whose profile is null, or no entry. The entry pointer therefore has to
// be checked before its profile is read.
struct RowWindows {
    int row;
    // Both ends of a window are inclusive, so 1 to 132 covers 132 positions.
    std::int16_t start0, end0, start1, end1;
};

// eKept is an entry with a null profile, while eFails is a null entry.
enum class Outcome { eFilled, eKept, eFails };

struct ProfileCase {
    std::uint32_t resolution;
    std::int32_t mode;
    Outcome outcome;
    // Rows not listed go unchecked; for eKept and eFails the list stays empty because the test
    // returns before reading it.
    std::vector<RowWindows> rows;  // rows checked when filled
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProfileCase.
void PrintTo(const ProfileCase& c, std::ostream* out) { *out << "mode " << c.mode << " at " << c.resolution; }

class HeadProfileLookup : public testing::TestWithParam<ProfileCase> {};

TEST_P(HeadProfileLookup, GivesTheTableOfItsModeAndResolution) {
    const ProfileCase& c = GetParam();
    const HeadProfileEntry* entry = findHeadProfile(c.resolution, c.mode);
    switch (c.outcome) {
        case Outcome::eFails:
            EXPECT_EQ(entry, nullptr);
            return;
        case Outcome::eKept:
            // ASSERT rather than EXPECT, since the next line dereferences the entry.
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->profile, nullptr);
            return;
        case Outcome::eFilled:
            break;
    }
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->profile, nullptr);
    for (const RowWindows& r : c.rows) {
        SCOPED_TRACE(r.row);
        EXPECT_EQ(entry->profile->m_Start0[r.row], r.start0);
        EXPECT_EQ(entry->profile->m_End0[r.row], r.end0);
        EXPECT_EQ(entry->profile->m_Start1[r.row], r.start1);
        EXPECT_EQ(entry->profile->m_End1[r.row], r.end1);
    }
}

// Modes 0, 7, 4 and -1 show that the shared tables also serve negative modes. The last case sets
// the top bit on 600000, so a lookup that masked that bit or compared fewer bits would find an
// entry and fail here.
INSTANTIATE_TEST_SUITE_P(
    ModesAndResolutions, HeadProfileLookup,
    testing::Values(
        // Mode 3: a table per resolution.
        ProfileCase{600000, 3, Outcome::eFilled, {{0, 1, 132, 34, 165}, {2, 1, 132, 34, 165}, {7, 0, 131, 33, 164}}},
        ProfileCase{900000, 3, Outcome::eFilled, {{0, 1, 141, 24, 165}, {1, 1, 141, 24, 164}, {7, 0, 140, 23, 164}}},
        ProfileCase{1200000, 3, Outcome::eFilled, {{0, 2, 146, 20, 164}, {1, 2, 145, 20, 163}, {7, 1, 145, 19, 163}}},
        ProfileCase{1500000, 3, Outcome::eFilled, {{0, 1, 150, 16, 165}, {3, 0, 150, 15, 165}, {7, 0, 149, 15, 164}}},
        // Every other mode: one table per pair of resolutions, both windows alike.
        ProfileCase{600000, 0, Outcome::eFilled, {{0, 4, 152, 4, 152}, {6, 0, 157, 0, 157}, {7, 7, 165, 7, 165}}},
        ProfileCase{1200000, 7, Outcome::eFilled, {{0, 4, 152, 4, 152}, {6, 0, 157, 0, 157}, {7, 7, 165, 7, 165}}},
        ProfileCase{900000, 4, Outcome::eFilled, {{0, 5, 151, 5, 151}, {6, 1, 156, 1, 156}, {7, 8, 164, 8, 164}}},
        ProfileCase{1500000, -1, Outcome::eFilled, {{0, 5, 151, 5, 151}, {3, 11, 162, 11, 162}}},
        // Modes 1 and 2: served without a table at 900000 only.
        ProfileCase{900000, 1, Outcome::eKept, {}}, ProfileCase{900000, 2, Outcome::eKept, {}},
        ProfileCase{600000, 1, Outcome::eFails, {}}, ProfileCase{1200000, 2, Outcome::eFails, {}},
        ProfileCase{1500000, 1, Outcome::eFails, {}},
        // Resolutions outside the four codes.
        ProfileCase{0, 3, Outcome::eFails, {}}, ProfileCase{0, 0, Outcome::eFails, {}},
        ProfileCase{600001, 3, Outcome::eFails, {}},
        ProfileCase{0x8000'0000u | 600000u, 3, Outcome::eFails, {}}));

// Walks the table itself instead of looking entries up, so it also reaches rows that the cases
// above leave out.
TEST(HeadProfileTable, EveryWindowLiesWithinTheRowAndIsOrdered) {
    for (const HeadProfileEntry& entry : headProfileTable()) {
        // Entries without a profile, such as modes 1 and 2 at 900000, have no windows to check.
        if (entry.profile == nullptr) {
            continue;
        }
        for (int k = 0; k < kNozzleRows; ++k) {
            SCOPED_TRACE(testing::Message() << entry.resolution << " row " << k);
            // The three checks chain into 0 <= start <= end <= 165, so each window holds at least
            // one position and stays inside the row's 166.
            EXPECT_LE(0, entry.profile->m_Start0[k]);
            EXPECT_LE(entry.profile->m_Start0[k], entry.profile->m_End0[k]);
            EXPECT_LE(entry.profile->m_End0[k], 165);
            EXPECT_LE(0, entry.profile->m_Start1[k]);
            EXPECT_LE(entry.profile->m_Start1[k], entry.profile->m_End1[k]);
            EXPECT_LE(entry.profile->m_End1[k], 165);
        }
    }
}

// memcmp compares both windows of all rows at once, where the lookup cases sample a few.
TEST(HeadProfileTable, ModeFamiliesShareTheirTables) {
    // Mode 7 at 1200000 is the profile of mode 0 at 600000, and any mode
    // other than 1 to 3 at 1500000 that of mode 9 at 900000.
    EXPECT_EQ(0, std::memcmp(findHeadProfile(1200000, 7)->profile, findHeadProfile(600000, 0)->profile,
                             sizeof(PlateProfile)));
    EXPECT_EQ(0, std::memcmp(findHeadProfile(1500000, 100)->profile, findHeadProfile(900000, 9)->profile,
                             sizeof(PlateProfile)));
    // Guards against one table serving every mode: row 0 starts at 1 in mode 3 but at 4 in mode 4.
    EXPECT_NE(0, std::memcmp(findHeadProfile(600000, 3)->profile, findHeadProfile(600000, 4)->profile,
                             sizeof(PlateProfile)));
}

TEST(NoNozzleProfile, LetsNoPositionFireInEitherWindow) {
    for (int k = 0; k < kNozzleRows; ++k) {
        for (int g = 0; g < 166; ++g) {
            // Tests the effect, not the stored numbers: a start above its end or a window outside
            // 0 to 165 would both pass.
            EXPECT_FALSE(kNoNozzleProfile.m_Start0[k] <= g && g <= kNoNozzleProfile.m_End0[k]);
            EXPECT_FALSE(kNoNozzleProfile.m_Start1[k] <= g && g <= kNoNozzleProfile.m_End1[k]);
        }
    }
}

struct ParityCase {
    std::uint32_t resolution;
    std::int16_t interleave;
    // The position in the list is the pass index, and its length sets how many passes are checked.
    std::vector<bool> oddFromIndex0;
};

void PrintTo(const ParityCase& c, std::ostream* out) {
    *out << c.resolution << ", interleave " << c.interleave;
}

class PassParity : public testing::TestWithParam<ParityCase> {};

TEST_P(PassParity, FollowsTheResolutionsSequence) {
    const ParityCase& c = GetParam();
    for (std::size_t index = 0; index < c.oddFromIndex0.size(); ++index) {
        EXPECT_EQ(isOddPass(c.resolution, static_cast<std::int32_t>(index), c.interleave), c.oddFromIndex0[index])
            << "pass index " << index;
    }
}

// With interleave 3, indices 1 and 4 are odd because 4 = 3 + 1; with interleave 1 the remainder is
// always 0, so no pass is odd.
INSTANTIATE_TEST_SUITE_P(
    Resolutions, PassParity,
    testing::Values(
        // Odd only at 1 and 2; every later index is even, whatever the interleave.
        ParityCase{600000, 2, {false, true, true, false, false, false, false, false, false}},
        ParityCase{600000, 1, {false, true, true, false, false}},
        // Odd at 1, 3, 4 and 6.
        ParityCase{1200000, 2, {false, true, false, true, true, false, true, false, false, false, false}},
        // Odd when the index leaves 1 over after division by the interleave.
        ParityCase{900000, 2, {false, true, false, true, false, true}},
        ParityCase{900000, 3, {false, true, false, false, true, false, false}},
        ParityCase{900000, 1, {false, false, false}},
        ParityCase{1500000, 2, {false, true, false, true}},
        ParityCase{1500000, 4, {false, true, false, false, false, true}},
        // Unknown resolutions never convert odd columns.
        ParityCase{0, 2, {false, false, false}}, ParityCase{600001, 2, {false, false, false}}));

TEST(PassParity, RemainderIsThatOfSignedDivision) {
    // -1 % 2 is -1 and -3 % -2 is -1: neither is odd; 3 % -2 is 1.
    EXPECT_FALSE(isOddPass(900000, -1, 2));
    EXPECT_FALSE(isOddPass(900000, -3, -2));
    EXPECT_TRUE(isOddPass(900000, 3, -2));
    // At 600000 only indices 1 and 2 are odd, so a negative index is even without any division.
    EXPECT_FALSE(isOddPass(600000, -1, 2));
    // An interleave of 0 leaves no remainder to test; such a pass is even.
    EXPECT_FALSE(isOddPass(1500000, 1, 0));
    // The quotient 2147483648 does not fit in 32 bits, so a plain int32 remainder here is
    // undefined and can trap; the pass must come out even.
    EXPECT_FALSE(isOddPass(1500000, std::numeric_limits<std::int32_t>::min(), -1));
}

}  // namespace
}  // namespace ovra
