// The line copy of the band store. Compiled once per instruction set that
// Highway targets; the best one the processor has is picked at the first
// call.
//
// The copy goes a group of four vectors at a time. The ink test of a group
// is one OR of its vectors and one test of their two top bits, so the span
// is known to the group at first; the first and the last group with ink are
// then read again, from the source (still in the cache), for the exact ends.
// Streaming stores need an aligned target: the bytes before the target's
// first aligned vector are copied as they are.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "converter/LineCopy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cstring>

#include "converter/LineCopy.h"

#ifndef OVRA_CONVERTER_LINE_COPY_ONCE
#define OVRA_CONVERTER_LINE_COPY_ONCE

namespace ovra::linecopy {

// The exact span, from the stretches [first, firstEnd) and [last, lastEnd)
// of the source known to hold its first and its last ink.
inline InkSpan exactSpan(const std::uint8_t* source, std::size_t first, std::size_t firstEnd, std::size_t last,
                         std::size_t lastEnd) {
    const InkSpan head = findInkSpan(source + first, firstEnd - first);
    const InkSpan tail = findInkSpan(source + last, lastEnd - last);
    return {static_cast<std::int32_t>(first) + head.begin, static_cast<std::int32_t>(last) + tail.end};
}

}  // namespace ovra::linecopy

#endif  // OVRA_CONVERTER_LINE_COPY_ONCE

HWY_BEFORE_NAMESPACE();
namespace ovra::linecopy::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR

void streamBytes(std::uint8_t* target, const std::uint8_t* source, std::size_t length) {
    if (length > 0) {
        std::memcpy(target, source, length);
    }
}

InkSpan copyLine(std::uint8_t* target, const std::uint8_t* source, std::size_t length, bool) {
    if (length > 0) {
        std::memcpy(target, source, length);
    }
    return findInkSpan(source, length);
}

#else

void streamBytes(std::uint8_t* target, const std::uint8_t* source, std::size_t length) {
    const hn::CappedTag<std::uint8_t, 32> d;
    const std::size_t lanes = hn::Lanes(d);
    const std::size_t group = 4 * lanes;
    const auto address = reinterpret_cast<std::uintptr_t>(target);
    std::size_t at = std::min((lanes - address % lanes) % lanes, length);
    if (at > 0) {
        std::memcpy(target, source, at);
    }
    for (; at + group <= length; at += group) {
        const auto v0 = hn::LoadU(d, source + at);
        const auto v1 = hn::LoadU(d, source + at + lanes);
        const auto v2 = hn::LoadU(d, source + at + 2 * lanes);
        const auto v3 = hn::LoadU(d, source + at + 3 * lanes);
        hn::Stream(v0, d, target + at);
        hn::Stream(v1, d, target + at + lanes);
        hn::Stream(v2, d, target + at + 2 * lanes);
        hn::Stream(v3, d, target + at + 3 * lanes);
    }
    if (at < length) {
        std::memcpy(target + at, source + at, length - at);
    }
    hwy::FlushStream();
}

InkSpan copyLine(std::uint8_t* target, const std::uint8_t* source, std::size_t length, bool streaming) {
    // 256-bit vectors, as the conversion kernel.
    const hn::CappedTag<std::uint8_t, 32> d;
    const std::size_t lanes = hn::Lanes(d);
    const std::size_t group = 4 * lanes;

    // Ink is tracked by stretch: the head, each group, the tail. `first`
    // and `last` are stretches [from, to) of the source.
    constexpr std::size_t kNone = ~std::size_t{0};
    std::size_t firstFrom = kNone;
    std::size_t firstTo = 0;
    std::size_t lastFrom = 0;
    std::size_t lastTo = 0;
    const auto note = [&](std::size_t from, std::size_t to) {
        if (firstFrom == kNone) {
            firstFrom = from;
            firstTo = to;
        }
        lastFrom = from;
        lastTo = to;
    };
    const auto plainStretch = [&](std::size_t from, std::size_t to) {
        std::uint8_t ink = 0;
        for (std::size_t i = from; i < to; ++i) {
            target[i] = source[i];
            ink |= source[i];
        }
        if ((ink & 0xC0) != 0) {
            note(from, to);
        }
    };

    std::size_t at = 0;
    if (streaming) {
        const auto address = reinterpret_cast<std::uintptr_t>(target);
        const std::size_t head = (lanes - address % lanes) % lanes;
        at = head < length ? head : length;
        plainStretch(0, at);
    }
    const auto inkBits = hn::Set(d, 0xC0);
    for (; at + group <= length; at += group) {
        const auto v0 = hn::LoadU(d, source + at);
        const auto v1 = hn::LoadU(d, source + at + lanes);
        const auto v2 = hn::LoadU(d, source + at + 2 * lanes);
        const auto v3 = hn::LoadU(d, source + at + 3 * lanes);
        if (streaming) {
            hn::Stream(v0, d, target + at);
            hn::Stream(v1, d, target + at + lanes);
            hn::Stream(v2, d, target + at + 2 * lanes);
            hn::Stream(v3, d, target + at + 3 * lanes);
        } else {
            hn::StoreU(v0, d, target + at);
            hn::StoreU(v1, d, target + at + lanes);
            hn::StoreU(v2, d, target + at + 2 * lanes);
            hn::StoreU(v3, d, target + at + 3 * lanes);
        }
        const auto any = hn::And(hn::Or(hn::Or(v0, v1), hn::Or(v2, v3)), inkBits);
        if (!hn::AllFalse(d, hn::Ne(any, hn::Zero(d)))) {
            note(at, at + group);
        }
    }
    plainStretch(at, length);
    if (streaming) {
        hwy::FlushStream();
    }
    if (firstFrom == kNone) {
        return {0, 0};
    }
    return exactSpan(source, firstFrom, firstTo, lastFrom, lastTo);
}

#endif  // HWY_TARGET

}  // namespace ovra::linecopy::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace ovra {
namespace linecopy {
HWY_EXPORT(copyLine);
HWY_EXPORT(streamBytes);
}  // namespace linecopy

InkSpan copyLineFindingInk(std::uint8_t* target, const std::uint8_t* source, std::size_t length, bool streaming) {
    return HWY_DYNAMIC_DISPATCH(linecopy::copyLine)(target, source, length, streaming);
}

void copyStreaming(std::uint8_t* target, const std::uint8_t* source, std::size_t length) {
    HWY_DYNAMIC_DISPATCH(linecopy::streamBytes)(target, source, length);
}

}  // namespace ovra

#endif  // HWY_ONCE
