// The store's line copy (the bytes and the ink span it gives, with and
// without streaming stores) and the carry-over's streaming copy, against a
// plain copy and findInkSpan, for lines of every length around the vector
// widths, at every alignment.

#include "converter/LineCopy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/converter/EveryTarget.h"

namespace ovra {
namespace {

enum class Ink { eBlank, eDots, eDense };

std::vector<std::uint8_t> randomLine(std::mt19937_64& random, std::size_t length, Ink ink) {
    std::vector<std::uint8_t> line(length);
    for (auto& pixel : line) {
        const auto value = static_cast<std::uint8_t>(random());
        pixel = ink == Ink::eDense ? value : static_cast<std::uint8_t>(value & 63);
    }
    if (ink == Ink::eDots && length > 0) {
        // One to three dots, the ends of the line among the places.
        const int dots = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < dots; ++i) {
            const std::size_t where = random() % 4 == 0 ? (random() % 2 == 0 ? 0 : length - 1) : random() % length;
            line[where] = static_cast<std::uint8_t>(64 + random() % 192);
        }
    }
    return line;
}

TEST(CopyLineFindingInk, CopiesExactlyTheLineAndFindsItsSpan) {
    std::mt19937_64 random(5);
    constexpr std::size_t kGuard = 80;
    test::forEveryTarget([&] {
        for (const bool streaming : {false, true}) {
            for (int i = 0; i < 600; ++i) {
                const std::size_t length = i < 300 ? static_cast<std::size_t>(i) : 300 + random() % 5000;
                const Ink ink = static_cast<Ink>(random() % 3);
                const std::size_t sourceAt = random() % 64;
                const std::size_t targetAt = kGuard + random() % 64;
                std::vector<std::uint8_t> source(sourceAt + length);
                const std::vector<std::uint8_t> line = randomLine(random, length, ink);
                std::copy(line.begin(), line.end(), source.begin() + static_cast<std::ptrdiff_t>(sourceAt));
                std::vector<std::uint8_t> target(targetAt + length + kGuard, 0xA5);
                std::vector<std::uint8_t> expected = target;
                std::copy(line.begin(), line.end(), expected.begin() + static_cast<std::ptrdiff_t>(targetAt));

                std::vector<std::uint8_t> copied = target;
                const InkSpan span = copyLineFindingInk(target.data() + targetAt, source.data() + sourceAt, length, streaming);
                ASSERT_EQ(target, expected) << "length " << length << ", target at " << targetAt << ", streaming " << streaming;
                ASSERT_EQ(span, findInkSpan(line.data(), length)) << "length " << length << ", streaming " << streaming;
                if (streaming) {
                    // The carry-over's copy: the same bytes, without the span.
                    copyStreaming(copied.data() + targetAt, source.data() + sourceAt, length);
                    ASSERT_EQ(copied, expected) << "copyStreaming: length " << length << ", target at " << targetAt;
                }
            }
        }
    });
}

}  // namespace
}  // namespace ovra
