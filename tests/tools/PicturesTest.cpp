// The pictures made from a rebuilt print: the preview mixes the inks as
// paper takes them, the plates show ink dark on white, the pass map keeps
// a fault visible when reduced; and the sizes keep within what readers take.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>

#include "tools/joblib/JobLayout.h"
#include "tools/joblib/MemoryEstimate.h"
#include "tools/joblib/Pictures.h"

namespace ovra::job {
namespace {

// A rebuild with no pass added: every pixel unprinted. Enough for the mix.
struct Blank {
    JobHeader header{};
    std::vector<GrayImage> pages;
    WorkPool pool{1};
    std::unique_ptr<PrintRebuild> rebuild;
    explicit Blank(int plates) {
        header.m_LineLength = 4;
        header.m_TotalLines = 2;
        header.m_PassStep = 529;
        header.m_NozzlePitch = 1;
        header.m_Interleave = 2;
        header.m_Resolution = 600000;
        for (int i = 0; i < plates; ++i) pages.emplace_back(4, 2, 0);
        std::vector<const GrayImage*> p;
        for (const auto& page : pages) p.push_back(&page);
        rebuild = std::make_unique<PrintRebuild>(header, p, pool);
    }
};

TEST(Pictures, InksMixSubtractivelyOnWhitePaper) {
    Blank job(4);
    const Pictures cmyk(*job.rebuild, {defaultInk(0), defaultInk(1), defaultInk(2), defaultInk(3)}, 1, 1);
    const struct {
        std::array<std::uint8_t, 4> drops;
        std::uint32_t colour;
    } cases[] = {
        {{0, 0, 0, 0}, 0xFFFFFF},  // paper
        {{0, 0, 0, 3}, 0x000000},  // full black
        {{3, 0, 0, 0}, 0x00FFFF},  // each process ink alone is its colour
        {{0, 3, 0, 0}, 0xFF00FF},
        {{0, 0, 3, 0}, 0xFFFF00},
        {{3, 3, 0, 0}, 0x0000FF},  // cyan over magenta: blue
        {{3, 3, 3, 0}, 0x000000},
        {{0, 0, 0, 1}, 0xAAAAAA},  // a third of black
        {{0, 0, 0, 2}, 0x555555},
        {{1, 0, 0, 0}, 0xAAFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmyk.mix(c.drops.data()), c.colour) << int{c.drops[0]} << int{c.drops[1]} << int{c.drops[2]}
                                                      << int{c.drops[3]};
    }
    const Pictures orange(*job.rebuild, {0xFF8000, defaultInk(1), defaultInk(2), defaultInk(3)}, 1, 1);
    const std::array<std::uint8_t, 4> full = {3, 0, 0, 0};
    EXPECT_EQ(orange.mix(full.data()), 0xFF8000U);
}

TEST(Pictures, InkNamesAndColours) {
    EXPECT_EQ(parseInk("cyan"), 0x00FFFFU);
    EXPECT_EQ(parseInk("Black"), 0x000000U);
    EXPECT_EQ(parseInk("gray"), parseInk("grey"));
    EXPECT_EQ(parseInk("#ff8000"), 0xFF8000U);
    EXPECT_EQ(parseInk("12abEF"), 0x12ABEFU);
    EXPECT_FALSE(parseInk("#12345"));
    EXPECT_FALSE(parseInk("chartreuse"));
    EXPECT_EQ(inkText(0x00FFFF), "#00FFFF");
    EXPECT_EQ(defaultInk(3), 0x000000U);
}

TEST(Pictures, SizesStayWithinWhatViewersOpen) {
    // Side by side, four plates of 4084 pixels and their gutters take
    // 16384; one more pixel a plate does not fit.
    EXPECT_TRUE(picturesFit(pictureSizes(4084, 10, 4, 1)));
    EXPECT_FALSE(picturesFit(pictureSizes(4085, 10, 4, 1)));
    // Four plates of 10000 fit at a third; then 16384 rows take 49152
    // page lines, and a longer page is reduced further.
    EXPECT_EQ(smallestFittingScale(10000, 15000, 4), 3);
    EXPECT_EQ(smallestFittingScale(10000, 49152, 4), 3);
    EXPECT_EQ(smallestFittingScale(10000, 49153, 4), 4);
    EXPECT_EQ(smallestFittingScale(10000, 135000, 4), 9);
    const PictureSizes third = pictureSizes(10000, 15001, 4, 3);
    EXPECT_EQ(third.width, 3334);
    EXPECT_EQ(third.height, 5001);
    EXPECT_EQ(third.sideWidth, 4 * 3334 + 3 * kGutter);
    EXPECT_TRUE(picturesFit(third));
    EXPECT_EQ(smallestFittingScale(1000, 1500, 14), 1);
    EXPECT_EQ(smallestFittingScale(2000, 1500, 14), 2);
    EXPECT_EQ(smallestFittingScale(1, 1048576, 1), 64);
    // A scale past the page leaves one pixel, however large.
    const PictureSizes tiny = pictureSizes(65536, 10, 2, 2147483647);
    EXPECT_EQ(tiny.width, 1);
    EXPECT_EQ(tiny.height, 1);
    EXPECT_EQ(tiny.sideWidth, 2 + kGutter);
}

TEST(Pictures, AScaleOfAnySizeReducesThePageToAtLeastOnePixel) {
    // A scale past the page's longest side is the whole page in one block,
    // whatever its size: no side rounds to 0 or goes negative.
    for (const int scale : {300, 301, 4105, 1 << 30, std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(scale);
        const PictureSizes s = pictureSizes(300, 200, 4, scale);
        EXPECT_EQ(s.scale, 300);
        EXPECT_EQ(s.width, 1);
        EXPECT_EQ(s.height, 1);
        EXPECT_EQ(s.sideWidth, 4 + 3 * kGutter);
    }
    EXPECT_EQ(pictureSizes(300, 200, 1, 299).width, 2);
}

TEST(Pictures, ALargeBlockAveragesAsASmallOneDoes) {
    // Nothing is printed, so every plate is paper (255) and the preview
    // white, however large the one block of the page.
    const struct {
        const char* name;
        int width, height;
    } cases[] = {
        {"4200 x 4200: the block's sums pass 32 bits", 4200, 4200},
        {"65536 x 1: the scale's square passes an int", 65536, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobHeader header{};
        header.m_LineLength = c.width;
        header.m_TotalLines = c.height;
        header.m_PassStep = 529;
        header.m_NozzlePitch = 1;
        header.m_Interleave = 2;
        header.m_Resolution = 600000;
        const GrayImage page(c.width, c.height, 255);
        WorkPool pool(1);
        const PrintRebuild rebuild(header, {&page}, pool);
        const Pictures pictures(rebuild, {defaultInk(3)}, std::max(c.width, c.height), 1);
        ASSERT_EQ(pictures.sizes().width, 1);
        ASSERT_EQ(pictures.sizes().height, 1);
        std::uint8_t grey = 0;
        pictures.platesRow(0, &grey);
        EXPECT_EQ(grey, 255);
        std::array<std::uint8_t, 3> rgb{};
        pictures.previewRow(0, rgb.data());
        EXPECT_EQ(rgb, (std::array<std::uint8_t, 3>{255, 255, 255}));
    }
}

TEST(MemoryEstimate, ItsSumSaturatesAndItsSizesReadAsUsersWriteThem) {
    MemoryEstimate estimate;
    estimate.add("a", "plates", std::numeric_limits<std::uint64_t>::max() - 1);
    estimate.add("b", "pictures", 5);
    EXPECT_EQ(estimate.total(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(estimate.describe().rfind("18447 PB (plates 18447 PB, pictures 5 bytes)", 0), 0U) << estimate.describe();
    // A decimal under ten units, whole units from ten on.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } sizes[] = {
        {0, "0 bytes"},          {999, "999 bytes"},        {1000, "1.0 kB"},       {9'900, "9.9 kB"},
        {10'000, "10 kB"},       {12'345, "12 kB"},         {99'000'000, "99 MB"},  {10'000'000'000, "10 GB"},
        {5'000'000'000'000'000, "5.0 PB"}, {2'000'000'000'000'000'000, "2000 PB"},
    };
    for (const auto& size : sizes) {
        EXPECT_EQ(sizeText(size.bytes), size.text) << size.bytes;
    }
}

TEST(MemoryEstimate, SizesAsUsersWriteThem) {
    EXPECT_EQ(parseSize("1000"), 1000U);
    EXPECT_EQ(parseSize("4K"), 4096U);
    EXPECT_EQ(parseSize("4KB"), 4000U);
    EXPECT_EQ(parseSize("2G"), 2ULL << 30);
    EXPECT_EQ(parseSize("2GiB"), 2ULL << 30);
    EXPECT_EQ(parseSize("1.5g"), 3ULL << 29);
    EXPECT_EQ(parseSize("500MB"), 500000000U);
    for (const char* bad : {"", "G", "-1G", "1X", "1.2.3M", "99999999999T"}) {
        EXPECT_FALSE(parseSize(bad)) << bad;
    }
    EXPECT_EQ(sizeText(1'600'000'000), "1.6 GB");
    EXPECT_EQ(sizeText(840'000'000), "840 MB");
    EXPECT_EQ(sizeText(17), "17 bytes");
}

}  // namespace
}  // namespace ovra::job
