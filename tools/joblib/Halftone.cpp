#include "tools/joblib/Halftone.h"

#include <algorithm>
#include <array>

#include "tools/joblib/RowKernels.h"

namespace ovra::job {

namespace {

// Levels are kept in sixteenths; a clamped value lies in [0, kTop].
constexpr int kTop = 255 * 16;
// Half a step between two drop levels: no pixel rounds off more.
constexpr int kHalfStep = 85 * 8;

// A pixel's error split into its four shares: 7/16 for the next pixel of
// the row; 3/16, 5/16 and the rest (1/16 and the remainders) for the slots
// behind, under and ahead of it in the next row.
struct Shares {
    int next;
    int behind;
    int under;
    int further;
};

constexpr Shares sharesOf(int error) {
    const int next = error * 7 / 16;
    const int behind = error * 3 / 16;
    const int under = error * 5 / 16;
    return {next, behind, under, error - next - behind - under};
}

constexpr int magnitude(int v) { return v < 0 ? -v : v; }

// What reaches a pixel besides its own level: the share of the pixel before
// it, and a slot that holds one share of each kind from three pixels of the
// row above (a slot is written once, as their sum).
constexpr int largestReach() {
    int next = 0;
    int behind = 0;
    int under = 0;
    int further = 0;
    for (int error = -kHalfStep; error <= kHalfStep; ++error) {
        const Shares s = sharesOf(error);
        next = std::max(next, magnitude(s.next));
        behind = std::max(behind, magnitude(s.behind));
        under = std::max(under, magnitude(s.under));
        further = std::max(further, magnitude(s.further));
    }
    return next + behind + under + further;
}

// Every value a pixel of a tone (levels 1 to 254) can reach before it is
// clamped: the rounding is looked up unclamped, so that the clamp is in the
// table rather than in what each pixel waits for.
constexpr int kLowest = 1 * 16 - largestReach();
constexpr int kHighest = 254 * 16 + largestReach();

// What a pixel of a value rounds to: its four shares, and its drop value
// (in the two low bits beside the last share). The next pixel waits only for
// `next`: one look-up from the sum gives it.
struct Rounding {
    std::int16_t next;
    std::int16_t behind;
    std::int16_t under;
    std::int16_t furtherAndDrop;
};

using Roundings = std::array<Rounding, kHighest - kLowest + 1>;

constexpr Roundings makeRoundings() {
    Roundings table{};
    for (int raw = kLowest; raw <= kHighest; ++raw) {
        const int value = std::clamp(raw, 0, kTop);
        const int drop = std::min(3, (value + kHalfStep) / (2 * kHalfStep));
        const Shares s = sharesOf(value - 2 * kHalfStep * drop);
        table[static_cast<std::size_t>(raw - kLowest)] = {
            static_cast<std::int16_t>(s.next), static_cast<std::int16_t>(s.behind),
            static_cast<std::int16_t>(s.under), static_cast<std::int16_t>(s.further * 4 + drop)};
    }
    return table;
}

constexpr Roundings kRoundings = makeRoundings();

// One row's span [from, to] in the direction kAhead (1 or -1): `here` holds
// what the row above handed down, `below` takes what this row hands on.
// The share for the next pixel of the row stays in a register: it is what
// each pixel waits for. A pixel of paper or solid ink drops it, as it drops
// what the row above handed it. The next row's slots under the pixel and
// ahead of it take shares from three pixels in a row; they are summed in
// registers, and a slot is written once, when the pixel ahead of it has
// given its share (every slot of the span is 0 before the row).
template <int kAhead>
void diffuseSpan(std::uint8_t* row, const int* here, int* below, int from, int to) {
    int carried = 0;
    int under = 0;    // slot `at`: the shares given so far
    int further = 0;  // slot `at + kAhead`
    int x = from;
    for (; kAhead > 0 ? x <= to : x >= to; x += kAhead) {
        const int level = row[x];
        const int at = x + 1;
        if (level == 0 || level == 255) {
            carried = 0;
            below[at - kAhead] = under;
            under = further;
            further = 0;
            continue;
        }
        const Rounding r = kRoundings[static_cast<std::size_t>(level * 16 + here[at] + carried - kLowest)];
        row[x] = static_cast<std::uint8_t>(85 * (r.furtherAndDrop & 3));
        carried = r.next;
        below[at - kAhead] = under + r.behind;
        under = further + r.under;
        further = r.furtherAndDrop >> 2;
    }
    // The two slots past the last pixel.
    const int atEnd = x + 1;
    below[atEnd - kAhead] = under;
    below[atEnd] = further;
}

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
        const int first = static_cast<int>(span.first);
        const int last = static_cast<int>(span.end) - 1;
        if (forward) {
            diffuseSpan<1>(row, m_Here.slots.data(), m_Below.slots.data(), first, last);
        } else {
            diffuseSpan<-1>(row, m_Here.slots.data(), m_Below.slots.data(), last, first);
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
