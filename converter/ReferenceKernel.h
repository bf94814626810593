#pragma once
// Conversion of one plate's band into head line records for one pass.
//
// Everything a plate conversion reads is in PlateConversion, so that another
// kernel can stand behind the same call. convertPlateReference is the plain
// form of the arithmetic, sample by sample; a faster kernel must produce the
// same bytes.

#include <cstddef>
#include <cstdint>

#include "converter/HeadProfiles.h"

namespace ovra {

struct PlateConversion {
    // The pass: passes made before it, the pass depth of the resolution, and
    // whether it converts the odd columns.
    std::int32_t scans;
    std::uint32_t passDepth;
    bool oddPass;

    // Job geometry, as the job header gives it.
    std::int16_t passStep;
    std::int16_t nozzlePitch;
    std::int16_t interleave;
    std::int32_t lineOffset;
    std::int32_t lineLength;
    std::int32_t totalLines;
    std::int32_t columnCount;

    // The plate's band: buffer line 0 holds the band's first scan line.
    const std::uint8_t* band;
    std::size_t bandBytes;

    // The plate's output and the bytes from there that records may fill.
    // Records that would not fit are left out.
    std::uint8_t* output;
    std::size_t outputBytes;

    PlateProfile profile;
};

// A kernel writes the record of every converted column that fits into the
// output and returns the number of converted columns whose record did not fit.
using PlateKernel = std::uint64_t (*)(const PlateConversion&);

// Drop value (0 to 3) of `nozzle` in `column`. A pixel off the page, outside
// the nozzle's window, or on a line that the band buffer does not hold gives 0.
int sampleNozzle(const PlateConversion& plate, std::int32_t bandStart, std::int32_t column, std::int32_t nozzle);

// Converts columns parity, parity + 2, ... while the even column below stays
// under m_ColumnCount + 1056, one record per column.
std::uint64_t convertPlateReference(const PlateConversion& plate);

}  // namespace ovra
