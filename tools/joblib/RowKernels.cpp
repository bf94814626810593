// The row kernels, compiled once per instruction set that Highway targets;
// the best one the processor has is picked at the first call.

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes the file named here again for each target, so the path must
// keep naming this very file. The kernels are compiled in each of those rounds, the public
// functions under HWY_ONCE in just one.
#define HWY_TARGET_INCLUDE "tools/joblib/RowKernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "tools/joblib/RowKernels.h"

HWY_BEFORE_NAMESPACE();
namespace ovra::job::rows::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void splitCmyk(const std::uint8_t* HWY_RESTRICT samples, std::size_t pixels, std::uint8_t* HWY_RESTRICT c,
               std::uint8_t* HWY_RESTRICT m, std::uint8_t* HWY_RESTRICT y, std::uint8_t* HWY_RESTRICT k) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t i = 0;
    // Whole vectors only, so nothing past the row is read or written: with 16 lanes and 35 pixels
    // this loop does pixels 0 to 31 and the scalar loop 32 to 34.
    for (; i + lanes <= pixels; i += lanes) {
        hn::Vec<decltype(d)> v0, v1, v2, v3;
        hn::LoadInterleaved4(d, samples + 4 * i, v0, v1, v2, v3);
        hn::StoreU(v0, d, c + i);
        hn::StoreU(v1, d, m + i);
        hn::StoreU(v2, d, y + i);
        hn::StoreU(v3, d, k + i);
    }
    for (; i < pixels; ++i) {
        c[i] = samples[4 * i];
        m[i] = samples[4 * i + 1];
        y[i] = samples[4 * i + 2];
        k[i] = samples[4 * i + 3];
    }
}

void invertGrey(const std::uint8_t* grey, std::size_t pixels, std::uint8_t* ink) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + lanes <= pixels; i += lanes) {
        // Flipping a byte's bits gives 255 minus it: 200 (0xC8) becomes 55 (0x37). Each vector is
        // loaded before its place is stored, which lets grey and ink be the same bytes;
        // HWY_RESTRICT would rule that out.
        hn::StoreU(hn::Not(hn::LoadU(d, grey + i)), d, ink + i);
    }
    for (; i < pixels; ++i) {
        ink[i] = static_cast<std::uint8_t>(255 - grey[i]);
    }
}

bool isTone(std::uint8_t level) { return level != 0 && level != 255; }

// Searches inwards from both ends, so the middle of a long span costs nothing. For 0, 255, 40, 0,
// 90, 255 the result is [2, 5), with the 0 at index 3 inside it.
ToneSpan findToneSpan(const std::uint8_t* levels, std::size_t count) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t lanes = hn::Lanes(d);
    const auto paper = hn::Zero(d);
    const auto solid = hn::Set(d, 255);
    auto tones = [&](std::size_t at) {
        const auto v = hn::LoadU(d, levels + at);
        return hn::And(hn::Ne(v, paper), hn::Ne(v, solid));
    };
    ToneSpan span;
    std::size_t at = 0;
    for (; at + lanes <= count; at += lanes) {
        if (!hn::AllFalse(d, tones(at))) {
            break;
        }
    }
    // Finds the exact pixel in the vector that stopped the loop above, or searches the tail that
    // is shorter than a vector.
    while (at < count && !isTone(levels[at])) {
        ++at;
    }
    if (at == count) {
        return span;
    }
    span.first = at;
    std::size_t end = count;
    // The bound keeps each load at or after span.first.
    for (; end >= span.first + lanes; end -= lanes) {
        if (!hn::AllFalse(d, tones(end - lanes))) {
            break;
        }
    }
    // Needs no bound of its own: levels[span.first] is a tone, so end stops at span.first + 1 at
    // the latest.
    while (!isTone(levels[end - 1])) {
        --end;
    }
    span.end = end;
    return span;
}

// The first row of a block sets the sums, the others add to them.
template <bool kAdd>
void shadeRow(const std::uint8_t* HWY_RESTRICT states, std::size_t count, std::uint32_t* HWY_RESTRICT sums) {
    const hn::ScalableTag<std::uint32_t> d32;
    // As many byte lanes as d32 has 32-bit lanes, so one load of states fills one vector of sums.
    const hn::Rebind<std::uint8_t, decltype(d32)> d8;
    const std::size_t lanes = hn::Lanes(d32);
    const auto three = hn::Set(d32, 3);
    const auto step = hn::Set(d32, 85);
    const auto white = hn::Set(d32, 255);
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const auto drops = hn::And(hn::PromoteTo(d32, hn::LoadU(d8, states + i)), three);
        const auto shade = hn::Sub(white, hn::Mul(drops, step));
        // Without kAdd the old sums are not read, so setShades() may be given a buffer that was
        // never set.
        hn::StoreU(kAdd ? hn::Add(hn::LoadU(d32, sums + i), shade) : shade, d32, sums + i);
    }
    for (; i < count; ++i) {
        // Drop value 2 gives 255 - 170 = 85. A 32-bit sum has room for more than 16 million rows
        // of 255.
        const std::uint32_t shade = 255U - 85U * (states[i] & 3U);
        sums[i] = kAdd ? sums[i] + shade : shade;
    }
}

void setShades(const std::uint8_t* HWY_RESTRICT states, std::size_t count, std::uint32_t* HWY_RESTRICT sums) {
    shadeRow<false>(states, count, sums);
}

void addShades(const std::uint8_t* HWY_RESTRICT states, std::size_t count, std::uint32_t* HWY_RESTRICT sums) {
    shadeRow<true>(states, count, sums);
}

}  // namespace ovra::job::rows::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace ovra::job {
namespace rows {
// The tables of per-target versions must stand in the namespace that encloses the targets' own,
// where the dispatch calls below look them up.
HWY_EXPORT(splitCmyk);
HWY_EXPORT(invertGrey);
HWY_EXPORT(findToneSpan);
HWY_EXPORT(setShades);
HWY_EXPORT(addShades);
}  // namespace rows

void splitCmyk(const std::uint8_t* samples, std::size_t pixels, std::uint8_t* c, std::uint8_t* m, std::uint8_t* y,
               std::uint8_t* k) {
    HWY_DYNAMIC_DISPATCH(rows::splitCmyk)(samples, pixels, c, m, y, k);
}

void invertGrey(const std::uint8_t* grey, std::size_t pixels, std::uint8_t* ink) {
    HWY_DYNAMIC_DISPATCH(rows::invertGrey)(grey, pixels, ink);
}

ToneSpan findToneSpan(const std::uint8_t* levels, std::size_t count) {
    return HWY_DYNAMIC_DISPATCH(rows::findToneSpan)(levels, count);
}

void setShades(const std::uint8_t* states, std::size_t count, std::uint32_t* sums) {
    HWY_DYNAMIC_DISPATCH(rows::setShades)(states, count, sums);
}

void addShades(const std::uint8_t* states, std::size_t count, std::uint32_t* sums) {
    HWY_DYNAMIC_DISPATCH(rows::addShades)(states, count, sums);
}

}  // namespace ovra::job

#endif  // HWY_ONCE
