#pragma once
// The page a job prints when no plate images are given: per plate a ramp and
// a stepped wedge through the four drop levels, fine line pairs, solid
// blocks and a nozzle-check ladder that gives every scan line a dash of its
// own, so a missing nozzle or a pass that lands wrong shows at once.

#include <cstdint>

#include "tools/joblib/Raster.h"

namespace ovra::job {

inline constexpr int kChartWidth = 1000;
inline constexpr int kChartHeight = 1500;

// Plate `plate` of the chart; the plates differ in the order of their blocks
// and the direction of their wedges.
GrayImage testChart(int width, int height, int plate);
// Row y of it, width bytes into `row`: the chart drawn as a page's lines
// come, without holding it whole.
void testChartRow(int width, int height, int plate, int y, std::uint8_t* row);

}  // namespace ovra::job
