// The sample splits, compiled once per instruction set that Highway targets;
// the best one the processor has is picked at the first call.

#undef HWY_TARGET_INCLUDE
// Must stay this file's own path: foreach_target.h includes it again for each target, and a wrong
// name would compile other code in those rounds.
#define HWY_TARGET_INCLUDE "tools/joblib/SampleSplit.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "tools/joblib/SampleSplit.h"

HWY_BEFORE_NAMESPACE();
namespace ovra::job::split::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void splitCmyk(const std::uint8_t* HWY_RESTRICT samples, std::size_t pixels, std::uint8_t* HWY_RESTRICT c,
               std::uint8_t* HWY_RESTRICT m, std::uint8_t* HWY_RESTRICT y, std::uint8_t* HWY_RESTRICT k) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + lanes <= pixels; i += lanes) {
        hn::Vec<decltype(d)> v0, v1, v2, v3;
        // Sorts 4 * lanes samples by their place in the pixel: v0 gets samples 0, 4, 8 and so on.
        // That is why samples moves on four times as fast as the plates.
        hn::LoadInterleaved4(d, samples + 4 * i, v0, v1, v2, v3);
        hn::StoreU(v0, d, c + i);
        hn::StoreU(v1, d, m + i);
        hn::StoreU(v2, d, y + i);
        hn::StoreU(v3, d, k + i);
    }
    // Takes the last pixels, fewer than a vector holds, and the whole of a row shorter than one
    // vector.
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
        // Bitwise Not equals 255 - grey for a byte, so this matches the scalar tail exactly.
        hn::StoreU(hn::Not(hn::LoadU(d, grey + i)), d, ink + i);
    }
    for (; i < pixels; ++i) {
        ink[i] = static_cast<std::uint8_t>(255 - grey[i]);
    }
}

}  // namespace ovra::job::split::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace ovra::job {
namespace split {
// Gathers the targets' versions into a table from which the public function of the same name calls
// one.
HWY_EXPORT(splitCmyk);
HWY_EXPORT(invertGrey);
}  // namespace split

void splitCmyk(const std::uint8_t* samples, std::size_t pixels, std::uint8_t* c, std::uint8_t* m, std::uint8_t* y,
               std::uint8_t* k) {
    HWY_DYNAMIC_DISPATCH(split::splitCmyk)(samples, pixels, c, m, y, k);
}

void invertGrey(const std::uint8_t* grey, std::size_t pixels, std::uint8_t* ink) {
    HWY_DYNAMIC_DISPATCH(split::invertGrey)(grey, pixels, ink);
}

}  // namespace ovra::job

#endif  // HWY_ONCE
