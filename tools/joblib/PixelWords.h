#pragma once
// Eight pixels of a row at a time: a word of their ink levels or of their
// states (a byte each, as the rebuild keeps them: drop value in bits 0 and
// 1, times printed in bits 2 and 3), looked at with plain integer
// arithmetic. What the looks below find is what a look at each pixel finds.

#include <bit>
#include <cstdint>
#include <cstring>

namespace ovra::job::pixels {

inline constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
inline constexpr std::uint64_t kLowNibbles = 0x0F0F0F0F0F0F0F0FULL;

inline std::uint64_t load8(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Pixel i of eight, as the bytes of a word loaded from memory lie.
inline unsigned byteOf(std::uint64_t word, int i) {
    const int shift = std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i);
    return static_cast<unsigned>(word >> shift) & 0xFFU;
}

// The high bit of each byte of `v` set where that byte is 0, nothing else.
// (Exact: no carry crosses a byte.)
constexpr std::uint64_t zeroBytes(std::uint64_t v) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((v & kLow7) + kLow7) | v | kLow7);
}
static_assert(zeroBytes(0x00FF017F80000100ULL) == 0x8000000000800080ULL);

// Eight pixels that no pass printed: their states' low four bits are all 0.
inline bool unprinted8(const std::uint8_t* states) { return (load8(states) & kLowNibbles) == 0; }
// ... and whose page asks for no ink either: paper.
inline bool paper8(const std::uint8_t* levels, const std::uint8_t* states) {
    return load8(levels) == 0 && unprinted8(states);
}

// Of eight pixels each of which is paper or printed once with the drop value
// its ink level asks for (a state's low four bits 4 + the level's drop
// value, level / 64; or level and low bits all 0), those printed: a byte
// 0x80 each, the others 0. Nothing when one of them is neither.
inline std::uint64_t printedOnce8(const std::uint8_t* levels, const std::uint8_t* states) {
    const std::uint64_t level = load8(levels);
    const std::uint64_t low = load8(states) & kLowNibbles;
    const std::uint64_t once = ((level >> 6) & 0x0303030303030303ULL) | 0x0404040404040404ULL;
    const std::uint64_t paper = zeroBytes(level | low);
    if ((zeroBytes(low ^ once) | paper) != kHigh) {
        return 0;
    }
    return paper ^ kHigh;
}

// The bytes of the first `n` of eight pixels (0 to 8) of a word.
constexpr std::uint64_t firstPixels(int n) {
    if (n <= 0 || n >= 8) {
        return n <= 0 ? 0 : ~std::uint64_t{0};
    }
    return std::endian::native == std::endian::little ? (std::uint64_t{1} << (8 * n)) - 1
                                                      : ~(~std::uint64_t{0} >> (8 * n));
}
static_assert(std::endian::native != std::endian::little || firstPixels(3) == 0xFFFFFFULL);

// How many of eight pixels a word of marks (a byte 0x80 each, the others 0)
// marks: one multiply adds the bytes' bits up, with no call out for a
// population count on processors the build does not assume to have one.
constexpr int countMarked(std::uint64_t marks) {
    return static_cast<int>((((marks >> 7) & 0x0101010101010101ULL) * 0x0101010101010101ULL) >> 56);
}
static_assert(countMarked(0) == 0 && countMarked(kHigh) == 8 && countMarked(0x8000008000000080ULL) == 3);

// Of eight pixels, those whose ink level asks for a drop (64 and above): a
// byte 0x80 each, the others 0.
inline std::uint64_t inked8(const std::uint8_t* levels) {
    return zeroBytes(load8(levels) & 0xC0C0C0C0C0C0C0C0ULL) ^ kHigh;
}

// The mix of eight pixels of up to four plates: per pixel a byte, the drop
// values of plate p in its bits 2p and 2p + 1, the index of the mix table.
inline std::uint64_t mixes8(const std::uint8_t* const* states, int plates, int x) {
    std::uint64_t mixes = 0;
    for (int p = 0; p < plates; ++p) {
        mixes |= (load8(states[p] + x) & 0x0303030303030303ULL) << (2 * p);
    }
    return mixes;
}

}  // namespace ovra::job::pixels
