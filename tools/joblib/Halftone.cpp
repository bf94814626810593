#include "tools/joblib/Halftone.h"

#include <algorithm>
#include <vector>

namespace ovra::job {

void diffuse(GrayImage& plate, const std::function<void()>& poll) {
    constexpr int kRowsPerPoll = 256;
    const int width = plate.width();
    // Errors in sixteenths of a level; one slot of room on either side.
    std::vector<int> here(static_cast<std::size_t>(width) + 2, 0);
    std::vector<int> below(static_cast<std::size_t>(width) + 2, 0);
    for (int y = 0; y < plate.rows(); ++y) {
        if (y % kRowsPerPoll == 0 && poll) {
            poll();
        }
        std::uint8_t* row = plate.row(y);
        const bool forward = y % 2 == 0;
        const int ahead = forward ? 1 : -1;
        std::fill(below.begin(), below.end(), 0);
        for (int k = 0; k < width; ++k) {
            const int x = forward ? k : width - 1 - k;
            const int level = row[x];
            if (level == 0 || level == 255) {
                continue;
            }
            const std::size_t at = static_cast<std::size_t>(x + 1);
            const int value = std::clamp(level * 16 + here[at], 0, 255 * 16);
            const int drop = std::min(3, (value + 85 * 8) / (85 * 16));
            row[x] = static_cast<std::uint8_t>(85 * drop);
            const int error = value - 85 * 16 * drop;
            // The four shares add up to the whole error, remainders included.
            const int next = error * 7 / 16;
            const int behind = error * 3 / 16;
            const int under = error * 5 / 16;
            here[static_cast<std::size_t>(x + 1 + ahead)] += next;
            below[static_cast<std::size_t>(x + 1 - ahead)] += behind;
            below[at] += under;
            below[static_cast<std::size_t>(x + 1 + ahead)] += error - next - behind - under;
        }
        std::swap(here, below);
    }
}

}  // namespace ovra::job
