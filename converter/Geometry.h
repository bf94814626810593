#pragma once
// Where each nozzle of the head falls on the raster, and what it prints there.
//
// Neighbouring nozzles are the nozzle pitch scan lines apart, and the head
// advances the pass step scan lines per pass (the head's facts: HeadModel.h). Positions follow the
// integer arithmetic of the original 32-bit worker: 32-bit values that wrap,
// and band windows formed in double precision and truncated toward zero.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "converter/HeadModel.h"
#include "converter/HeadProfiles.h"

namespace ovra {

// 32-bit arithmetic that wraps instead of overflowing.
constexpr std::int32_t wrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapMul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// The pass depth of a resolution code, as every parent computes it.
constexpr std::uint32_t passDepth(std::uint32_t resolution) { return OVC_PASS_DEPTH(resolution); }

// Toward zero, as a float-to-int conversion does; values beyond the 32-bit
// range stop at its limits instead of being undefined.
constexpr std::int32_t truncateToInt32(double value) {
    if (!(value == value)) {
        return 0;
    }
    if (value >= 2147483648.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= -2147483649.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

// Scan lines the head spans: the most lines a band holds.
constexpr std::int32_t headHeight(std::int16_t nozzlePitch) {
    return static_cast<std::int32_t>(nozzlePitch) * kNozzleCount;
}

// The scan lines the head covers on the pass after `passCount` passes, the
// end excluded. With A = (passCount - depth) * passStep in double precision,
// start = A truncated and no less than 0, end = A + head height truncated.
struct BandWindow {
    std::int32_t start;
    std::int32_t end;
};

constexpr BandWindow bandWindow(std::int64_t passCount, std::uint32_t depth, std::int16_t passStep,
                                std::int16_t nozzlePitch) {
    const double origin = (static_cast<double>(passCount) - static_cast<double>(depth)) *
                          static_cast<double>(passStep);
    std::int32_t start = truncateToInt32(origin);
    if (start < 0) {
        start = 0;
    }
    const std::int32_t end = truncateToInt32(origin + headHeight(nozzlePitch));
    return {start, end};
}

// The scan line that band buffer line 0 holds on the pass after `scans` passes.
constexpr std::int32_t bandStart(std::int32_t scans, std::uint32_t depth, std::int16_t passStep) {
    return bandWindow(scans, depth, passStep, 0).start;
}

// Columns converted per plate and pass: m_ColumnCount + 1056, in 32 bits.
constexpr std::int32_t columnLimit(std::int32_t columnCount) {
    return wrapAdd(columnCount, kExtraColumns);
}

// The scan line under nozzle n on the pass after `scans` passes.
constexpr std::int32_t nozzleScanLine(std::int16_t passStep, std::int32_t scans, std::int16_t nozzlePitch,
                                      std::int32_t nozzle, std::int32_t lineOffset) {
    return wrapAdd(wrapAdd(wrapMul(passStep, scans), wrapMul(nozzlePitch, nozzle)), lineOffset);
}

// The pixel column that a nozzle of `row` passes over in `column`.
constexpr std::int32_t pixelColumn(std::int32_t column, int row) {
    return wrapAdd(column, kRowColumnOffset[static_cast<std::size_t>(row)]);
}

// (x / 2) mod 2 with truncating division: 0 or 1, and -1 for some columns
// left of 0, which lie off the page anyway.
constexpr int pixelWindow(std::int32_t x) { return (x / 2) % 2; }

// Nozzle position `position` of row `row` may fire in `window`.
constexpr bool nozzleMayFire(const PlateProfile& profile, int row, int position, int window) {
    const auto k = static_cast<std::size_t>(row);
    if (window == 0) {
        return profile.m_Start0[k] <= position && position <= profile.m_End0[k];
    }
    if (window == 1) {
        return profile.m_Start1[k] <= position && position <= profile.m_End1[k];
    }
    return false;
}

// The pixel lies on the page; anything else prints nothing.
constexpr bool pixelOnPage(std::int32_t x, std::int32_t y, std::int32_t lineLength, std::int32_t totalLines) {
    return x >= 0 && x < lineLength && y >= 0 && y < totalLines;
}

// A band buffer of `bandBytes` bytes holds the whole of line `line`.
constexpr bool bandHoldsLine(std::int64_t line, std::uint64_t bandBytes, std::int32_t lineLength) {
    if (line < 0 || lineLength <= 0) {
        return false;
    }
    return static_cast<std::uint64_t>(line) < bandBytes / static_cast<std::uint64_t>(lineLength);
}

// Drop value of a pixel: 3 from 192, 2 from 128, 1 from 64, else 0.
constexpr int dropValue(std::uint8_t pixel) {
    if (pixel >= 192) {
        return 3;
    }
    if (pixel >= 128) {
        return 2;
    }
    if (pixel >= 64) {
        return 1;
    }
    return 0;
}

}  // namespace ovra
