#include "tools/joblib/Halftone.h"

#include <algorithm>
#include <array>

#include "tools/joblib/RowKernels.h"

namespace ovra::job {

namespace {

// Levels are kept in sixteenths; a clamped value lies in [0, kTop].
constexpr int kTop = 255 * 16;

// What a pixel of `value` rounds to: its share for the next pixel of the
// row, and its whole error times four plus its drop value (the error lies
// within half a step, 680, so both fit). The next pixel waits for that
// share: one look-up gives it sooner than the rounding and a division.
struct Rounding {
    std::int16_t next;
    std::int16_t errorAndDrop;
};

constexpr std::array<Rounding, kTop + 1> makeRoundings() {
    std::array<Rounding, kTop + 1> table{};
    for (int value = 0; value <= kTop; ++value) {
        const int drop = std::min(3, (value + 85 * 8) / (85 * 16));
        const int error = value - 85 * 16 * drop;
        table[static_cast<std::size_t>(value)] = {static_cast<std::int16_t>(error * 7 / 16),
                                                  static_cast<std::int16_t>(error * 4 + drop)};
    }
    return table;
}

constexpr std::array<Rounding, kTop + 1> kRoundings = makeRoundings();

}  // namespace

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
        // The next row's slots under the pixel and ahead of it take shares
        // from three pixels in a row; they are summed in registers, and a
        // slot is written once, when the pixel ahead of it has given its
        // share (every slot of the span is 0 before the row).
        int under = 0;    // slot `at`: the shares given so far
        int further = 0;  // slot `at + ahead`
        int x = forward ? first : last;
        for (; forward ? x <= last : x >= first; x += ahead) {
            const int level = row[x];
            const int at = x + 1;
            if (level == 0 || level == 255) {
                carried = 0;
                below[at - ahead] = under;
                under = further;
                further = 0;
                continue;
            }
            const int value = std::clamp(level * 16 + here[at] + carried, 0, kTop);
            const Rounding rounding = kRoundings[static_cast<std::size_t>(value)];
            row[x] = static_cast<std::uint8_t>(85 * (rounding.errorAndDrop & 3));
            const int error = rounding.errorAndDrop >> 2;
            // The four shares add up to the whole error, remainders included.
            const int next = rounding.next;
            const int behindShare = error * 3 / 16;
            const int underShare = error * 5 / 16;
            carried = next;
            below[at - ahead] = under + behindShare;
            under = further + underShare;
            further = error - next - behindShare - underShare;
        }
        // The two slots past the last pixel.
        const int atEnd = x + 1;
        below[atEnd - ahead] = under;
        below[atEnd] = further;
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
