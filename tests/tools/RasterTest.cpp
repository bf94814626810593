// Plate images from real files: PNGs written here with libpng, binary PGMs
// written byte by byte, and the files a job writes read back.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/TestEnvironment.h"
#include "tests/tools/PngFile.h"
#include "tools/joblib/ImageReader.h"

namespace ovra::job {
namespace {

// Writes small PNG and PGM files into a temporary directory and checks what readPlateImage makes
// of them: grey images of 8 bits must come back level for level, the others must end in an
// ImageError. levels() supplies the samples; its values do not repeat within 256 samples, so in
// the small pictures a pixel that lands in the wrong place shows as a wrong level. The refusals go
// through expectReadFails(), which ties a bad file to the reason expected for it.
std::vector<std::uint8_t> levels(int count) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i * 37 + 11) % 256);
    }
    return v;
}

// Passes only when an ImageError names both the file and the expected reason, so a refusal for
// another cause does not count. An exception of another type is not caught here and fails the
// calling test.
void expectReadFails(const std::filesystem::path& path, const std::string& message) {
    try {
        readPlateImage(path);
        ADD_FAILURE() << path << " was read";
    } catch (const ImageError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(path.string()), std::string::npos) << text;
        EXPECT_NE(text.find(message), std::string::npos) << text;
    }
}

TEST(PlateImage, GrayPngKeepsEveryLevel) {
    test::TempDir dir;
    // The 91 samples all differ, and Adam7 spreads them over several passes, so the interlaced
    // picture compares equal only if each pass is put back in its place.
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        const auto path = dir.path() / (interlaced ? "i.png" : "p.png");
        const auto pixels = levels(13 * 7);
        writePngFile(path, 13, 7, PNG_COLOR_TYPE_GRAY, 8, pixels, interlaced);
        const GrayImage image = readPlateImage(path);
        EXPECT_EQ(image.width(), 13);
        EXPECT_EQ(image.height(), 7);
        EXPECT_EQ(image.pixels(), pixels);
    }
}

TEST(PlateImage, AGreyPlateKeepsItsLevelsWhereItsFileSaysTransparent) {
    // A plate holds ink levels; a transparent grey value in its file is a
    // level like any other (and no second sample a row wider than the plate).
    test::TempDir dir;
    const auto pixels = levels(9 * 4);
    png_color_16 transparent{};
    // pixels[3] is 3 * 37 + 11 = 122, a level the picture really holds, so the transparent entry
    // does name one of its pixels.
    transparent.gray = pixels[3];
    writePngFile(dir.path() / "t.png", 9, 4, PNG_COLOR_TYPE_GRAY, 8, pixels, false, {}, &transparent);
    EXPECT_EQ(readPlateImage(dir.path() / "t.png").pixels(), pixels);
}

TEST(PlateImage, BinaryPgmWithCommentsKeepsEveryLevel) {
    test::TempDir dir;
    const auto pixels = levels(5 * 3);
    const std::string raster(pixels.begin(), pixels.end());
    test::writeFile(dir.path() / "a.pgm", "P5\n# made by hand\n5 3\n# maxval follows\n255\n" + raster);
    const GrayImage image = readPlateImage(dir.path() / "a.pgm");
    EXPECT_EQ(image.width(), 5);
    EXPECT_EQ(image.height(), 3);
    EXPECT_EQ(image.pixels(), pixels);
    // A raster that starts with a white-space byte is still data.
    test::writeFile(dir.path() / "b.pgm", std::string("P5 2 1 255\n") + '\n' + '\x40');
    // One white-space byte ends the header after maxval. A reader that skipped more would lose the
    // first of the two pixels, level 10, and come up a byte short.
    EXPECT_EQ(readPlateImage(dir.path() / "b.pgm").pixels(), (std::vector<std::uint8_t>{'\n', 0x40}));
}

TEST(PlateImage, RefusesWhatIsNotAnEightBitGrayImage) {
    test::TempDir dir;
    const auto& d = dir.path();
    writePngFile(d / "rgb.png", 4, 2, PNG_COLOR_TYPE_RGB, 8, levels(4 * 2 * 3));
    // A 16-bit sample takes two bytes, hence 16 bytes for 4 x 2 pixels.
    writePngFile(d / "gray16.png", 4, 2, PNG_COLOR_TYPE_GRAY, 16, levels(4 * 2 * 2));
    writePngFile(d / "alpha.png", 4, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, levels(4 * 2 * 2));
    writePngFile(d / "whole.png", 40, 20, PNG_COLOR_TYPE_GRAY, 8, levels(800));
    const std::string whole = test::readFile(d / "whole.png");
    // The first half keeps the signature, so the file is still taken for a PNG and fails as a
    // broken one.
    test::writeFile(d / "cut.png", whole.substr(0, whole.size() / 2));
    // The raster is complete at 2 * 2 * 2 = 8 bytes, which leaves maxval as the only ground for
    // refusal.
    test::writeFile(d / "wide.pgm", "P5 2 2 65535\n12345678");
    test::writeFile(d / "short.pgm", "P5 4 4 255\nabc");
    test::writeFile(d / "ascii.pgm", "P2 1 1 255\n7\n");
    test::writeFile(d / "text.txt", "hello");

    expectReadFails(d / "rgb.png", "is RGB at 8 bits");
    expectReadFails(d / "gray16.png", "grayscale at 16 bits");
    expectReadFails(d / "alpha.png", "grayscale with alpha");
    expectReadFails(d / "cut.png", "broken PNG");
    expectReadFails(d / "wide.pgm", "maxval 65535");
    expectReadFails(d / "short.pgm", "ends before its 4 x 4 pixels");
    expectReadFails(d / "ascii.pgm", "neither a PNG nor a binary PGM");
    expectReadFails(d / "text.txt", "neither a PNG nor a binary PGM");
    expectReadFails(d / "missing.png", "cannot open");
}

}  // namespace
}  // namespace ovra::job
