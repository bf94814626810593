// Error diffusion of a plate to the head's four drop levels: the ink a
// patch asks for is kept on average, and paper and solid ink stay clean.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tools/joblib/Halftone.h"
#include "tools/joblib/PrintRebuild.h"

namespace ovra::job {
namespace {

double meanLevel(const GrayImage& image, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) sum += image.at(x, y);
    }
    return sum / ((x1 - x0) * (y1 - y0));
}

TEST(Halftone, AFlatPatchKeepsItsMeanInkInDotsOfTheFourLevels) {
    for (const int level : {1, 20, 42, 43, 64, 100, 127, 128, 170, 200, 230, 254}) {
        SCOPED_TRACE(level);
        GrayImage patch(120, 90, static_cast<std::uint8_t>(level));
        diffuse(patch);
        for (const std::uint8_t v : patch.pixels()) {
            ASSERT_TRUE(v == 0 || v == 85 || v == 170 || v == 255) << int{v};
        }
        // Within two percent of full ink, away from the edges the error
        // runs off.
        EXPECT_NEAR(meanLevel(patch, 10, 10, 110, 80), level, 0.02 * 255);
        // Not one level everywhere: a tone between two drop levels is a mix.
        if (level % 85 != 0) {
            const auto pixels = patch.pixels();
            EXPECT_NE(std::count(pixels.begin(), pixels.end(), pixels[pixels.size() / 2]),
                      static_cast<std::ptrdiff_t>(pixels.size()));
        }
    }
}

TEST(Halftone, PaperAndSolidInkStayCleanNextToATone) {
    // Paper, a mid tone, solid ink and paper again, in bands across the
    // plate and down it: no dot may stray into the paper or the solid.
    GrayImage plate(200, 160, 0);
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 200; ++x) {
            const bool tone = (x >= 50 && x < 100) || (y >= 40 && y < 80);
            const bool solid = x >= 100 && x < 150 && !tone;
            plate.at(x, y) = tone ? 140 : solid ? 255 : 0;
        }
    }
    const GrayImage before = plate;
    diffuse(plate);
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 200; ++x) {
            if (before.at(x, y) == 0 || before.at(x, y) == 255) {
                ASSERT_EQ(plate.at(x, y), before.at(x, y)) << x << ", " << y;
            }
        }
    }
    EXPECT_NEAR(meanLevel(plate, 55, 0, 95, 40), 140, 0.03 * 255);
}

TEST(Halftone, EveryHalftonedPixelPrintsTheDropItStandsFor) {
    GrayImage ramp(256, 40);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 256; ++x) ramp.at(x, y) = static_cast<std::uint8_t>(x);
    }
    diffuse(ramp);
    for (int x = 0; x < 256; ++x) {
        for (int y = 0; y < 40; ++y) {
            const std::uint8_t v = ramp.at(x, y);
            ASSERT_EQ(dropLevel(dropValue(v)), v);
        }
    }
}

TEST(Halftone, RowsAlternateInDirection) {
    // Level 30 over 5 x 3 pixels, as Floyd-Steinberg spreads it: the first
    // row left to right, the second right to left (run forward, it would
    // be 0 0 85 0 0), the third left to right again.
    GrayImage patch(5, 3, 30);
    diffuse(patch);
    const std::vector<std::uint8_t> dots = {0,  85, 0, 0,  85,  //
                                            85, 0,  0, 85, 0,   //
                                            0,  0,  85, 0, 0};
    EXPECT_EQ(patch.pixels(), dots);
}

TEST(Halftone, SolidInkTakesAndPassesOnNoErrorAsPaperDoes) {
    // Light and mid tones above a block and beside it: the block stays what
    // it is, and the tones' dots are the same whether the block is solid
    // ink or paper, so no error went into the block or came out of it.
    auto plate = [](std::uint8_t block) {
        GrayImage p(12, 8, 0);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 12; ++x) {
                p.at(x, y) = y < 4 ? (x % 2 == 1 ? 30 : 100) : x < 6 ? block : 100;
            }
        }
        return p;
    };
    GrayImage beside = plate(255);
    GrayImage paper = plate(0);
    diffuse(beside);
    diffuse(paper);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 12; ++x) {
            if (y >= 4 && x < 6) {
                ASSERT_EQ(beside.at(x, y), 255) << x << ", " << y;
                ASSERT_EQ(paper.at(x, y), 0) << x << ", " << y;
            } else {
                EXPECT_EQ(beside.at(x, y), paper.at(x, y)) << x << ", " << y;
            }
        }
    }
}

// Floyd-Steinberg as the header states it, pixel by pixel over the whole
// plate, with an error array the size of the plate.
GrayImage plainDiffusion(GrayImage plate) {
    const int w = plate.width();
    const int h = plate.rows();
    std::vector<std::vector<int>> errors(static_cast<std::size_t>(h) + 1,
                                         std::vector<int>(static_cast<std::size_t>(w) + 2, 0));
    for (int y = 0; y < h; ++y) {
        const bool forward = y % 2 == 0;
        const int ahead = forward ? 1 : -1;
        int carried = 0;
        for (int i = 0; i < w; ++i) {
            const int x = forward ? i : w - 1 - i;
            const int level = plate.at(x, y);
            if (level == 0 || level == 255) {
                carried = 0;  // neither takes an error nor passes one on
                continue;
            }
            const int fromAbove = errors[static_cast<std::size_t>(y)][static_cast<std::size_t>(x + 1)];
            const int value = std::clamp(level * 16 + fromAbove + carried, 0, 255 * 16);
            const int drop = std::min(3, (value + 680) / 1360);
            plate.at(x, y) = static_cast<std::uint8_t>(85 * drop);
            const int error = value - 1360 * drop;
            std::vector<int>& below = errors[static_cast<std::size_t>(y) + 1];
            carried = error * 7 / 16;
            below[static_cast<std::size_t>(x + 1 - ahead)] += error * 3 / 16;
            below[static_cast<std::size_t>(x + 1)] += error * 5 / 16;
            below[static_cast<std::size_t>(x + 1 + ahead)] += error - error * 7 / 16 - error * 3 / 16 - error * 5 / 16;
        }
    }
    return plate;
}

TEST(Halftone, EveryPixelIsWhatAPlainDiffusionOfTheWholePlateGives) {
    // Tones among paper and solid ink, narrow plates and wide ones, rows of
    // one tone at either edge or none: the diffuser's spans, its errors
    // kept for two rows only and its shares summed in registers must come
    // to the same pixels. Tones at the ends of the scale and either side of
    // a step's middle round off the most and push the sums furthest past
    // the ends, where the clamp decides.
    struct Case {
        int width;
        int paperPercent;  // and as many of solid ink
        bool extremes = false;
    };
    constexpr std::uint8_t kExtremes[] = {1, 2, 42, 43, 127, 128, 212, 213, 253, 254};
    std::mt19937 random(11);
    for (const Case c : {Case{1, 20}, Case{2, 30}, Case{3, 10}, Case{17, 0}, Case{64, 40}, Case{333, 25},
                         Case{333, 48}, Case{333, 0, true}, Case{64, 10, true}}) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << ", paper " << c.paperPercent << " %"
                                        << (c.extremes ? ", extreme tones" : ""));
        GrayImage plate(c.width, 400);
        for (int y = 0; y < plate.rows(); ++y) {
            for (int x = 0; x < c.width; ++x) {
                const int roll = static_cast<int>(random() % 100);
                const std::uint8_t tone = c.extremes ? kExtremes[random() % std::size(kExtremes)]
                                                     : static_cast<std::uint8_t>(1 + random() % 254);
                plate.at(x, y) = roll < c.paperPercent ? 0 : roll < 2 * c.paperPercent ? 255 : tone;
            }
        }
        const GrayImage expected = plainDiffusion(plate);
        diffuse(plate);
        ASSERT_EQ(plate.pixels(), expected.pixels());
    }
}

TEST(Halftone, APatchKeepsItsInkToAQuarterOfALevel) {
    // Every pixel's error goes on whole, its remainders included: away from
    // the edges, where it runs off, a patch holds the ink it asks for to a
    // quarter of a level.
    for (const int level : {20, 43, 100, 140, 200, 230}) {
        SCOPED_TRACE(level);
        GrayImage patch(128, 128, static_cast<std::uint8_t>(level));
        diffuse(patch);
        EXPECT_NEAR(meanLevel(patch, 8, 8, 120, 120), level, 0.25);
    }
}

}  // namespace
}  // namespace ovra::job
