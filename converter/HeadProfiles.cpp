/*
 * Answers two lookups from constant tables: which nozzle positions may fire for a resolution and
 * mode, and whether a pass converts the odd columns. Both are linear searches that return at the
 * first matching row, and a resolution without a row gives null or false. The mode is reduced to
 * its family before the search, so the tables are keyed by family and not by mode number. Nothing
 * here is written after start-up, so the spans and pointers handed out stay valid and can be read
 * from several threads at once.
 */
#include "converter/HeadProfiles.h"

#include <array>

namespace ovra {
namespace {

// Mode 3, one table per resolution.
constexpr PlateProfile kMode3At600 = {
    {1, 1, 1, 0, 0, 0, 0, 0},
    {132, 132, 132, 132, 132, 131, 131, 131},
    {34, 34, 34, 33, 33, 33, 33, 33},
    {165, 165, 165, 165, 165, 164, 164, 164},
};
// The two windows overlap: in row 0 positions 1 to 23 fire only in window 0, 24 to 141 in both,
// and 142 to 165 only in window 1.
constexpr PlateProfile kMode3At900 = {
    {1, 1, 1, 0, 0, 0, 0, 0},
    {141, 141, 141, 141, 141, 140, 140, 140},
    {24, 24, 24, 24, 24, 24, 24, 23},
    {165, 164, 164, 164, 164, 164, 164, 164},
};
constexpr PlateProfile kMode3At1200 = {
    {2, 2, 2, 2, 2, 2, 2, 1},
    {146, 145, 145, 145, 145, 145, 145, 145},
    {20, 20, 20, 20, 20, 20, 20, 19},
    {164, 163, 163, 163, 163, 163, 163, 163},
};
constexpr PlateProfile kMode3At1500 = {
    {1, 1, 1, 0, 0, 0, 0, 0},
    {150, 150, 150, 150, 150, 149, 149, 149},
    {16, 16, 16, 15, 15, 15, 15, 15},
    {165, 165, 165, 165, 165, 164, 164, 164},
};

// Every other mode; both windows are the same.
constexpr PlateProfile kOtherModesAt600And1200 = {
    {4, 12, 2, 10, 6, 14, 0, 7},
    {152, 159, 155, 163, 153, 161, 157, 165},
    {4, 12, 2, 10, 6, 14, 0, 7},
    {152, 159, 155, 163, 153, 161, 157, 165},
};
// Each window is one position narrower at both ends than at 600 and 1200: row 0 runs from 5 to 151
// instead of 4 to 152.
constexpr PlateProfile kOtherModesAt900And1500 = {
    {5, 13, 3, 11, 7, 15, 1, 8},
    {151, 158, 154, 162, 152, 160, 156, 164},
    {5, 13, 3, 11, 7, 15, 1, 8},
    {151, 158, 154, 162, 152, 160, 156, 164},
};

// Each pair of resolution and family occurs once, so the order of the rows does not affect a
// lookup.
constexpr std::array kHeadProfiles = {
    HeadProfileEntry{kResolution600, ModeFamily::eMode3, &kMode3At600},
    HeadProfileEntry{kResolution900, ModeFamily::eMode3, &kMode3At900},
    HeadProfileEntry{kResolution1200, ModeFamily::eMode3, &kMode3At1200},
    HeadProfileEntry{kResolution1500, ModeFamily::eMode3, &kMode3At1500},
    HeadProfileEntry{kResolution600, ModeFamily::eOtherModes, &kOtherModesAt600And1200},
    HeadProfileEntry{kResolution1200, ModeFamily::eOtherModes, &kOtherModesAt600And1200},
    HeadProfileEntry{kResolution900, ModeFamily::eOtherModes, &kOtherModesAt900And1500},
    HeadProfileEntry{kResolution1500, ModeFamily::eOtherModes, &kOtherModesAt900And1500},
    // Modes 1 and 2 have no table; at 900000 they are served without one.
    HeadProfileEntry{kResolution900, ModeFamily::eModes1And2, nullptr},
};

constexpr std::array kPassParities = {
    PassParityEntry{kResolution600, ParityRule::eOddIndices, OVC_ODD_PASSES_600},   // 1, 2
    PassParityEntry{kResolution900, ParityRule::eInterleaveRemainder, 0},
    PassParityEntry{kResolution1200, ParityRule::eOddIndices, OVC_ODD_PASSES_1200},  // 1, 3, 4, 6
    PassParityEntry{kResolution1500, ParityRule::eInterleaveRemainder, 0},
};

}  // namespace

std::span<const HeadProfileEntry> headProfileTable() { return kHeadProfiles; }

// A null result means no row matches, as for mode 1 at 600; a row whose profile is null is still a
// match, so callers must test the two separately.
const HeadProfileEntry* findHeadProfile(std::uint32_t resolution, std::int32_t mode) {
    const ModeFamily family = modeFamily(mode);
    for (const HeadProfileEntry& entry : kHeadProfiles) {
        if (entry.resolution == resolution && entry.family == family) {
            return &entry;
        }
    }
    return nullptr;
}

std::span<const PassParityEntry> passParityTable() { return kPassParities; }

bool isOddPass(std::uint32_t resolution, std::int32_t passIndex, std::int16_t interleave) {
    for (const PassParityEntry& entry : kPassParities) {
        if (entry.resolution != resolution) {
            continue;
        }
        if (entry.rule == ParityRule::eOddIndices) {
            // The range test comes first because shifting a 32-bit value by a negative count or by
            // 32 or more is undefined.
            return passIndex >= 0 && passIndex < 32 && ((entry.oddIndices >> passIndex) & 1u) != 0;
        }
        // Signed 32-bit remainder. Dividing by 0 has no remainder, and -1
        // leaves none (it would also overflow at the smallest index).
        if (interleave == 0 || interleave == -1) {
            return false;
        }
        // With an interleave of 4, index 5 is odd and index 3 (remainder 3) is even. A negative
        // index never leaves 1, since the remainder takes its sign.
        return passIndex % static_cast<std::int32_t>(interleave) == 1;
    }
    return false;
}

}  // namespace ovra
