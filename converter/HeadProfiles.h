#pragma once
// Head geometry that depends on the resolution code and a plate's mode: which
// nozzle positions of each nozzle row may fire, and whether a pass converts
// the even or the odd columns. Both are kept as tables; the lookups only
// search them.

#include <cstdint>
#include <span>
#include <type_traits>

#include "converter/HeadModel.h"

namespace ovra {

// Nozzle windows per nozzle row k (nozzle number mod 8). Entry k of a pair
// gives the first and last nozzle position (nozzle number div 8, 0 to 165)
// of row k that may fire, both included. Window 0 serves the pixel columns
// x with (x / 2) even, window 1 those with (x / 2) odd.
struct PlateProfile {
    std::int16_t m_Start0[kNozzleRows];
    std::int16_t m_End0[kNozzleRows];
    std::int16_t m_Start1[kNozzleRows];
    std::int16_t m_End1[kNozzleRows];
};

static_assert(sizeof(PlateProfile) == 64);
static_assert(std::is_trivially_copyable_v<PlateProfile>);

// A profile that lets no nozzle fire: every window starts past its end.
// Plates without a profile of their own convert with it, and it is what the
// selection's work record holds before the first profile is filled in.
inline constexpr PlateProfile kNoNozzleProfile = {
    {166, 166, 166, 166, 166, 166, 166, 166},
    {-1, -1, -1, -1, -1, -1, -1, -1},
    {166, 166, 166, 166, 166, 166, 166, 166},
    {-1, -1, -1, -1, -1, -1, -1, -1},
};

// Modes that share a table: 1 and 2 have none of their own, 3 has one table
// per resolution, every other mode shares one table per pair of resolutions.
enum class ModeFamily : std::uint8_t { eModes1And2, eMode3, eOtherModes };

constexpr ModeFamily modeFamily(std::int32_t mode) {
    if (mode == 1 || mode == 2) {
        return ModeFamily::eModes1And2;
    }
    return mode == 3 ? ModeFamily::eMode3 : ModeFamily::eOtherModes;
}

// One row of the profile table. An entry without a profile serves the mode
// family without writing anything: the caller's record keeps what it held.
struct HeadProfileEntry {
    std::uint32_t resolution;
    ModeFamily family;
    const PlateProfile* profile;  // null: leave the record as it is
};

std::span<const HeadProfileEntry> headProfileTable();

// The table row for this resolution and mode, or null when no table covers them.
const HeadProfileEntry* findHeadProfile(std::uint32_t resolution, std::int32_t mode);

// How a resolution tells odd passes from even ones: by the pass index itself
// (a set of odd indices below 32; every other index is even) or by the
// remainder of the pass index divided by the interleave (odd when it is 1).
enum class ParityRule : std::uint8_t { eOddIndices, eInterleaveRemainder };

struct PassParityEntry {
    std::uint32_t resolution;
    ParityRule rule;
    std::uint32_t oddIndices;  // bit i set: pass index i is odd (eOddIndices only)
};

std::span<const PassParityEntry> passParityTable();

// True when the pass converts the odd columns. A resolution outside the table
// never does; an interleave of 0 (which no job has) counts as even.
bool isOddPass(std::uint32_t resolution, std::int32_t passIndex, std::int16_t interleave);

}  // namespace ovra
