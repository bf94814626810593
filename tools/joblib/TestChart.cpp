#include "tools/joblib/TestChart.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ovra::job {

void testChartRow(int width, int height, int plate, int y, std::uint8_t* out) {
    std::memset(out, 0, static_cast<std::size_t>(std::max(width, 0)));
    // Paints [x0, x1) of this row when the row lies in [y0, y1); later
    // shapes paint over earlier ones.
    auto fill = [&](int x0, int y0, int x1, int y1, std::uint8_t level) {
        if (y < y0 || y >= y1) {
            return;
        }
        for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
            out[x] = level;
        }
    };
    const int margin = std::max(1, width / 50);
    const int left = margin;
    const int right = width - margin;
    const int span = std::max(1, right - left);
    // Rows at a percentage of the height, in integers: the chart is the same
    // on every system and compiler (32-bit x87 arithmetic would round a
    // product such as 0.09 x 1500 down to 134).
    auto row = [&](int percent) { return percent * height / 100; };
    const bool mirrored = plate % 2 == 1;

    // Ramp through every ink level, then steps at the drop levels and on
    // either side of each threshold (63|64, 127|128, 191|192).
    if (y >= row(1) && y < row(9)) {
        for (int x = left; x < right; ++x) {
            const int t = (x - left) * 255 / std::max(1, span - 1);
            fill(x, row(1), x + 1, row(9), static_cast<std::uint8_t>(mirrored ? 255 - t : t));
        }
    }
    constexpr std::array<std::uint8_t, 10> kSteps = {0, 32, 63, 64, 96, 127, 128, 191, 192, 255};
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
        const std::size_t slot = mirrored ? kSteps.size() - 1 - i : i;
        const int x0 = left + static_cast<int>(slot) * span / static_cast<int>(kSteps.size());
        const int x1 = left + static_cast<int>(slot + 1) * span / static_cast<int>(kSteps.size());
        fill(x0, row(10), x1, row(16), kSteps[i]);
    }

    // Line pairs: one to four pixels wide with gaps as wide, horizontal on
    // the left half and vertical on the right.
    const int middle = left + span / 2;
    const int pairsTop = row(18);
    const int pairsBottom = row(40);
    for (int group = 0; group < 4; ++group) {
        const int w = group + 1;
        const int y0 = pairsTop + group * (pairsBottom - pairsTop) / 4;
        const int y1 = pairsTop + (group + 1) * (pairsBottom - pairsTop) / 4 - w;
        // The line of this group that starts last at or above this row, one
        // every 2w rows from y0 on, each w rows high.
        if (y >= y0) {
            const int line = y0 + (y - y0) / (2 * w) * (2 * w);
            if (line < y1) {
                fill(left, line, middle - margin, line + w, 255);
            }
        }
        const int x0 = middle + group * (right - middle) / 4;
        const int x1 = middle + (group + 1) * (right - middle) / 4 - w;
        if (y >= pairsTop && y < pairsBottom) {
            for (int x = x0; x < x1; x += 2 * w) {
                fill(x, pairsTop, x + w, pairsBottom, 255);
            }
        }
    }

    // Solid blocks at one level per drop value, in an order of the plate's own.
    constexpr std::array<std::uint8_t, 3> kLevels = {96, 160, 255};
    for (int i = 0; i < 3; ++i) {
        const int slot = (i + plate) % 3;
        const int x0 = left + slot * span / 3 + margin;
        const int x1 = left + (slot + 1) * span / 3 - margin;
        fill(x0, row(43), x1, row(61), kLevels[static_cast<std::size_t>(i)]);
    }

    // Nozzle check: a staircase of short dashes, one scan line each, climbing
    // sixteen steps and starting over, repeated across the page.
    const int dash = std::max(2, span / 100);
    const int step = dash + std::max(1, dash / 2);
    const int stair = 16 * step + 2 * dash;
    if (y >= row(64) && y < row(97)) {
        const int rung = (y + plate * 4) % 16;
        for (int x = left; x + stair <= right + 1; x += stair) {
            fill(x + rung * step, y, x + rung * step + dash, y + 1, 255);
        }
    }
}

GrayImage testChart(int width, int height, int plate) {
    GrayImage chart = GrayImage::growing(width, height);
    for (int y = 0; y < height; ++y) {
        testChartRow(width, height, plate, y, chart.addRow());
    }
    return chart;
}

}  // namespace ovra::job
