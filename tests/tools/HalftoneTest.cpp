// Error diffusion of a plate to the head's four drop levels: the ink a
// patch asks for is kept on average, and paper and solid ink stay clean.

#include <gtest/gtest.h>

#include <cmath>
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
