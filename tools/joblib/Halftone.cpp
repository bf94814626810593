#include "tools/joblib/Halftone.h"

#include <algorithm>

namespace ovra::job {

Diffuser::Diffuser(int width)
    : m_Width(width), m_Here(static_cast<std::size_t>(std::max(width, 0)) + 2, 0),
      m_Below(static_cast<std::size_t>(std::max(width, 0)) + 2, 0) {}

void Diffuser::next(std::uint8_t* row) {
    const int width = m_Width;
    const bool forward = m_Row % 2 == 0;
    ++m_Row;
    const int ahead = forward ? 1 : -1;
    std::vector<int>& here = m_Here;
    std::vector<int>& below = m_Below;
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

void diffuse(GrayImage& plate) {
    Diffuser diffuser(plate.width());
    for (int y = 0; y < plate.rows(); ++y) {
        diffuser.next(plate.row(y));
    }
}

}  // namespace ovra::job
