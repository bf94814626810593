#include "tools/joblib/Halftone.h"

#include <algorithm>

#include "tools/joblib/RowKernels.h"

namespace ovra::job {

Diffuser::Diffuser(int width) : m_Width(std::max(width, 0)) {
    m_Here.slots.assign(static_cast<std::size_t>(m_Width) + 2, 0);
    m_Below.slots.assign(static_cast<std::size_t>(m_Width) + 2, 0);
}

void Diffuser::next(std::uint8_t* row) {
    const bool forward = m_Row % 2 == 0;
    ++m_Row;
    std::fill(m_Below.slots.begin() + static_cast<std::ptrdiff_t>(m_Below.low),
              m_Below.slots.begin() + static_cast<std::ptrdiff_t>(m_Below.high), 0);
    m_Below.low = m_Below.high = 0;
    // Paper and solid ink take no error and pass none on: only the pixels
    // from the row's first tone to its last are visited, and what lies
    // beyond them in this row's errors is dropped, as those pixels would.
    const ToneSpan span = findToneSpan(row, static_cast<std::size_t>(m_Width));
    if (span.end > span.first) {
        int* here = m_Here.slots.data();
        int* below = m_Below.slots.data();
        const int ahead = forward ? 1 : -1;
        const int first = static_cast<int>(span.first);
        const int last = static_cast<int>(span.end) - 1;
        // The share for the next pixel of the row stays in a register: it is
        // what each pixel waits for. A pixel of paper or solid ink drops it,
        // as it drops what the row above handed it.
        int carried = 0;
        for (int x = forward ? first : last; forward ? x <= last : x >= first; x += ahead) {
            const int level = row[x];
            if (level == 0 || level == 255) {
                carried = 0;
                continue;
            }
            const int at = x + 1;
            const int value = std::clamp(level * 16 + here[at] + carried, 0, 255 * 16);
            const int drop = std::min(3, (value + 85 * 8) / (85 * 16));
            row[x] = static_cast<std::uint8_t>(85 * drop);
            const int error = value - 85 * 16 * drop;
            // The four shares add up to the whole error, remainders included.
            const int next = error * 7 / 16;
            const int behind = error * 3 / 16;
            const int under = error * 5 / 16;
            carried = next;
            below[at - ahead] += behind;
            below[at] += under;
            below[at + ahead] += error - next - behind - under;
        }
        // Both rows' errors were touched in slots [first, last + 3).
        for (Errors* errors : {&m_Here, &m_Below}) {
            errors->low = errors->high > errors->low ? std::min(errors->low, span.first) : span.first;
            errors->high = std::max(errors->high, span.end + 2);
        }
    }
    std::swap(m_Here, m_Below);
}

void diffuse(GrayImage& plate) {
    Diffuser diffuser(plate.width());
    for (int y = 0; y < plate.rows(); ++y) {
        diffuser.next(plate.row(y));
    }
}

}  // namespace ovra::job
