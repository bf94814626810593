// Colour pages read from real files and pipes: every format and layout of
// one page must give the same plates, and every broken file a refusal that
// names the file and what is wrong.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "platform/Paths.h"
#include "platform/Pipe.h"
#include "platform/StdioFile.h"
#include "tests/support/TestEnvironment.h"
#include "tests/tools/PageFiles.h"
#include "tests/tools/PngFile.h"
#include "tools/joblib/ImageReader.h"

namespace ovra::job {
namespace {

namespace fs = std::filesystem;

// A CMYK page with flat patches, ramps and noise, and every corner value.
PageSamples cmykPage(int width, int height) {
    // The samples lie row by row with the four inks of a pixel side by side. Later rules overwrite
    // earlier ones: at x 0, y 0, ink 0 the ramp gives 0, the patch rule gives 0 again, and the
    // next rule makes it 255.
    PageSamples page{width, height, 4, {}};
    page.samples.resize(static_cast<std::size_t>(width * height * 4));
    // A fixed seed gives the same page on every run, so a failure can be repeated.
    std::mt19937 random(11);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                // The shift by 3 * c keeps the four inks different, so swapped plates would show.
                // The max keeps a page one pixel wide from dividing by zero.
                int v = ((x + 3 * c) * 255 / std::max(1, width - 1) + y * 7) % 256;
                if ((x / 5 + y / 3 + c) % 4 == 0) v = 0;
                if ((x / 7 + c) % 5 == 0) v = 255;
                // Noise comes last and takes every fourth row whole, so no flat patch or ramp
                // survives there.
                if (y % 4 == 3) v = static_cast<int>(random() % 256);
                page.at(x, y, c) = static_cast<std::uint8_t>(v);
            }
        }
    }
    return page;
}

// Splits interleaved samples into one vector per channel, each in row order, so pixel (x, y) lands
// at index y * width + x. This is the form readPage returns, which lets the tests compare the two
// directly.
std::vector<std::vector<std::uint8_t>> planesOf(const PageSamples& page) {
    std::vector<std::vector<std::uint8_t>> planes(static_cast<std::size_t>(page.channels));
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            for (int c = 0; c < page.channels; ++c) {
                planes[static_cast<std::size_t>(c)].push_back(page.at(x, y, c));
            }
        }
    }
    return planes;
}

// Opens the file as a page and copies out the pixels of each plane in the order the reader gives
// them. A refusal leaves here as an exception and fails the calling test.
std::vector<std::vector<std::uint8_t>> readPage(const fs::path& path) {
    auto reader = ImageReader::open(platform::utf8Of(path), ImageUse::Page);
    std::vector<std::vector<std::uint8_t>> planes;
    for (const GrayImage& plane : reader->read()) {
        planes.push_back(plane.pixels());
    }
    return planes;
}

TEST(PageReader, EveryFormatOfACmykPageGivesItsFourPlates) {
    test::TempDir dir;
    // Neither side is a multiple of 16 and the height is none of 3 or 4, so the last strips and
    // the edge tiles are only partly filled. With tiles of 16, three go across and two down, and
    // the corner tile holds just 5 x 7 pixels of the page.
    const PageSamples page = cmykPage(37, 23);
    const auto planes = planesOf(page);
    test::writeFile(dir.path() / "page.pam", pamText(page, "CMYK"));
    EXPECT_EQ(readPage(dir.path() / "page.pam"), planes);
#if OVRACONV_HAVE_TIFF
    // In each layout the flag after the photometric value asks for separate planes, the next
    // number is the rows in a strip and the one after it the side of a tile. Strips have a tile
    // side of 0, tiles have 0 rows per strip, and 23 rows are the whole page in one strip.
    const struct {
        const char* name;
        TiffLayout layout;
    } tiffs[] = {
        {"strips", {PHOTOMETRIC_SEPARATED, false, 3, 0, COMPRESSION_NONE, 8, 0}},
        {"one strip, deflated", {PHOTOMETRIC_SEPARATED, false, 23, 0, COMPRESSION_ADOBE_DEFLATE, 8, 0}},
        {"separate planes", {PHOTOMETRIC_SEPARATED, true, 4, 0, COMPRESSION_LZW, 8, 0}},
        {"tiles", {PHOTOMETRIC_SEPARATED, false, 0, 16, COMPRESSION_NONE, 8, 0}},
        {"separate tiles", {PHOTOMETRIC_SEPARATED, true, 0, 16, COMPRESSION_PACKBITS, 8, 0}},
    };
    for (const auto& t : tiffs) {
        SCOPED_TRACE(t.name);
        const fs::path path = dir.path() / (std::string(t.name) + ".tif");
        writeTiffFile(path, page, t.layout);
        EXPECT_EQ(readPage(path), planes);
    }
#endif
}

// One RGB picture goes into every container, and all of them must give the plates worked out by
// separateByHand. The expected values do not come from separate, which is checked on its own at
// the end.
TEST(PageReader, RgbPagesAreSeparatedByTheDocumentedRule) {
    test::TempDir dir;
    PageSamples rgb{29, 17, 3, {}};
    PageSamples rgba{29, 17, 4, {}};
    std::mt19937 random(5);
    for (int i = 0; i < rgb.width * rgb.height; ++i) {
        for (int c = 0; c < 3; ++c) rgb.samples.push_back(static_cast<std::uint8_t>(random() % 256));
    }
    // Pure primaries, white and black among the noise.
    const std::uint8_t corners[][3] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 255}, {128, 128, 128}};
    // The corners replace the first five pixels of row 0. This has to follow the fill, as at needs
    // samples that exist, and come before the RGBA copy and the expected inks, which are both
    // taken from rgb.
    for (int i = 0; i < 5; ++i) {
        for (int c = 0; c < 3; ++c) rgb.at(i, 0, c) = corners[i][c];
    }
    for (int i = 0; i < rgb.width * rgb.height; ++i) {
        rgba.samples.insert(rgba.samples.end(), rgb.samples.begin() + 3 * i, rgb.samples.begin() + 3 * i + 3);
        // Full coverage everywhere, so the alpha channel must change nothing.
        rgba.samples.push_back(255);
    }
    PageSamples expected{rgb.width, rgb.height, 4, {}};
    for (int i = 0; i < rgb.width * rgb.height; ++i) {
        const auto ink = separateByHand(rgb.samples[3 * i], rgb.samples[3 * i + 1], rgb.samples[3 * i + 2]);
        expected.samples.insert(expected.samples.end(), ink.begin(), ink.end());
    }
    const auto planes = planesOf(expected);
    writePngFile(dir.path() / "rgb.png", rgb.width, rgb.height, PNG_COLOR_TYPE_RGB, 8, rgb.samples);
    writePngFile(dir.path() / "rgba.png", rgb.width, rgb.height, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba.samples);
    // An interlaced PNG spreads the picture over several passes, so its rows are complete only
    // after the last one; the plates must come out as from the plain file.
    writePngFile(dir.path() / "interlaced.png", rgb.width, rgb.height, PNG_COLOR_TYPE_RGB, 8, rgb.samples, true);
    test::writeFile(dir.path() / "rgb.pam", pamText(rgb, "RGB"));
    test::writeFile(dir.path() / "rgb.ppm", pnmText(rgb));
    std::vector<const char*> names = {"rgb.png", "rgba.png", "interlaced.png", "rgb.pam", "rgb.ppm"};
#if OVRACONV_HAVE_TIFF
    writeTiffFile(dir.path() / "rgb.tif", rgb, {PHOTOMETRIC_RGB, false, 5, 0, COMPRESSION_LZW, 8, 0});
    names.push_back("rgb.tif");
#endif
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readPage(dir.path() / name), planes);
    }
    // Fixed values pin the rule itself: cyan stands first and black last, and a black pixel is
    // black ink alone, not a mix of all four. The extra parentheses keep the macro from splitting
    // the braces at their commas.
    EXPECT_EQ(separate(255, 255, 255), (InkLevels{0, 0, 0, 0}));
    EXPECT_EQ(separate(0, 0, 0), (InkLevels{0, 0, 0, 255}));
    EXPECT_EQ(separate(0, 255, 255), (InkLevels{255, 0, 0, 0}));
}

TEST(PageReader, GreyAndAlphaLieOnWhitePaper) {
    test::TempDir dir;
    PageSamples grey{6, 2, 1, {0, 1, 64, 128, 254, 255, 10, 20, 30, 40, 50, 60}};
    // On a page grey is light, so ink is 255 minus the sample: 64 becomes 191 and 10 becomes 245.
    // A grey page gives this one plate, not four.
    const std::vector<std::uint8_t> ink = {255, 254, 191, 127, 1, 0, 245, 235, 225, 215, 205, 195};
    writePngFile(dir.path() / "grey.png", 6, 2, PNG_COLOR_TYPE_GRAY, 8, grey.samples);
    test::writeFile(dir.path() / "grey.pam", pamText(grey, "GRAYSCALE"));
    test::writeFile(dir.path() / "grey.pgm", pnmText(grey));
    std::vector<const char*> names = {"grey.png", "grey.pam", "grey.pgm"};
#if OVRACONV_HAVE_TIFF
    writeTiffFile(dir.path() / "black0.tif", grey, {PHOTOMETRIC_MINISBLACK, false, 1, 0, COMPRESSION_NONE, 8, 0});
    PageSamples inverted = grey;
    // In a MINISWHITE file 0 means white, so the flipped samples describe the same picture and
    // must give the same ink.
    for (auto& v : inverted.samples) v = static_cast<std::uint8_t>(255 - v);
    writeTiffFile(dir.path() / "white0.tif", inverted, {PHOTOMETRIC_MINISWHITE, false, 1, 0, COMPRESSION_NONE, 8, 0});
    names.insert(names.end(), {"black0.tif", "white0.tif"});
#endif
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readPage(dir.path() / name), (std::vector<std::vector<std::uint8_t>>{ink}));
    }
    // Black at no coverage is paper; at full coverage it is black ink.
    PageSamples alpha{3, 1, 2, {0, 0, 0, 255, 0, 128}};
    // Coverage scales the ink: black at 128 of 255 gives 255 * 128 / 255 = 128.
    writePngFile(dir.path() / "alpha.png", 3, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, alpha.samples);
    EXPECT_EQ(readPage(dir.path() / "alpha.png"), (std::vector<std::vector<std::uint8_t>>{{0, 255, 128}}));
    // A grey value the file calls transparent is paper on a page.
    png_color_16 transparent{};
    // 64 is the third sample of the grey picture and occurs nowhere else in it, so just index 2 of
    // the ink changes, from 191 to 0.
    transparent.gray = 64;
    writePngFile(dir.path() / "holes.png", 6, 2, PNG_COLOR_TYPE_GRAY, 8, grey.samples, false, {}, &transparent);
    std::vector<std::uint8_t> holes = ink;
    holes[2] = 0;
    EXPECT_EQ(readPage(dir.path() / "holes.png"), (std::vector<std::vector<std::uint8_t>>{holes}));
}

// Passes if either open or read throws an ImageError whose text holds both the path and the given
// words. Other exceptions are not caught and fail the test, and the words need only be part of the
// text.
void expectRefused(const fs::path& path, const std::string& message, ImageUse use = ImageUse::Page) {
    try {
        auto reader = ImageReader::open(platform::utf8Of(path), use);
        reader->read();
        ADD_FAILURE() << path << " was read";
    } catch (const ImageError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(platform::utf8Of(path)), std::string::npos) << text;
        EXPECT_NE(text.find(message), std::string::npos) << text;
    }
}

TEST(PageReader, RefusesWhatIsNoEightBitPageAndSaysWhy) {
    test::TempDir dir;
    const auto& d = dir.path();
    const PageSamples page = cmykPage(8, 6);
    PageSamples rgb{8, 6, 3, std::vector<std::uint8_t>(8 * 6 * 3, 9)};
    const std::string pam = pamText(page, "CMYK");
    // The header stays whole and still promises 8 x 6 pixels; only the last samples are gone.
    test::writeFile(d / "cut.pam", pam.substr(0, pam.size() - 10));
    test::writeFile(d / "wide.pam", pamText(page, "CMYK", 65535));
    test::writeFile(d / "lab.pam", pamText(page, "LAB"));
    test::writeFile(d / "depth.pam", pamText(rgb, "CMYK"));
    test::writeFile(d / "noend.pam", "P7\nWIDTH 2\nHEIGHT 2\n");
    // ENDHDR does follow, but behind a comment line of 100000 characters, so it is the limit on
    // header length that refuses the file.
    test::writeFile(d / "huge.pam", "P7\n#" + std::string(100000, 'x') + "\nENDHDR\n");
    test::writeFile(d / "zero.pam", "P7\nWIDTH 0\nHEIGHT 5\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n");
    // No pixels follow the header here either, yet the message must be about the size, so the size
    // has to be checked before pixels are looked for.
    test::writeFile(d / "big.pam", "P7\nWIDTH 2000000\nHEIGHT 5\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n");
    test::writeFile(d / "cut.ppm", pnmText(rgb).substr(0, 40));
    // Each pixel takes 6 bytes, three samples of two bytes.
    writePngFile(d / "deep.png", 4, 2, PNG_COLOR_TYPE_RGB, 16, std::vector<std::uint8_t>(4 * 2 * 6, 1));
    writePngFile(d / "whole.png", 40, 20, PNG_COLOR_TYPE_RGB, 8, std::vector<std::uint8_t>(40 * 20 * 3, 77));
    const std::string png = test::readFile(d / "whole.png");
    test::writeFile(d / "cut.png", png.substr(0, png.size() / 2));
#if OVRACONV_HAVE_TIFF
    PageSamples grey16{4, 2, 1, std::vector<std::uint8_t>(8, 3)};
    writeTiffFile(d / "deep.tif", grey16, {PHOTOMETRIC_MINISBLACK, false, 1, 0, COMPRESSION_NONE, 16, 0});
    writeTiffFile(d / "whole.tif", page, {PHOTOMETRIC_SEPARATED, false, 6, 0, COMPRESSION_NONE, 8, 0});
    const std::string tiff = test::readFile(d / "whole.tif");
    test::writeFile(d / "cut.tif", tiff.substr(0, 100));
#else
    // Without libtiff a TIFF is known by its first bytes alone.
    test::writeFile(d / "whole.tif", std::string("II*\0\x08\0\0\0", 8) + std::string(100, '\0'));
#endif
    test::writeFile(d / "text.txt", "hello");
    test::writeFile(d / "empty", "");

    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"cut.pam", "ends before its 8 x 6 pixels"},
        {"wide.pam", "MAXVAL 65535 (16-bit samples)"},
        {"lab.pam", "TUPLTYPE \"LAB\""},
        {"depth.pam", "DEPTH 3, but TUPLTYPE CMYK has 4"},
        {"noend.pam", "ends without ENDHDR"},
        {"huge.pam", "the header runs past 65536 bytes"},
        {"zero.pam", "no usable size"},
        {"big.pam", "no usable size (2000000 x 5"},
        {"cut.ppm", "ends before its 8 x 6 pixels"},
        {"deep.png", "16 bits per sample"},
        {"cut.png", "broken PNG"},
#if OVRACONV_HAVE_TIFF
        {"deep.tif", "16 bits per sample"},
        {"cut.tif", "TIFF"},
#else
        {"whole.tif", "is a TIFF image, and this ovraconv-job was built without TIFF support"},
#endif
        {"text.txt", "is not a PAM (P7), PGM (P5), PPM (P6), PNG or TIFF image"},
        {"empty", "is empty"},
        {"missing", "cannot open"},
    };
    // The file "missing" is never written, so its case fails on opening.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        expectRefused(d / c.file, c.message);
    }
    // A plate is an ink level: colour pages and TIFFs are none.
    expectRefused(d / "whole.png", "is RGB at 8 bits per sample; a plate is an 8-bit grayscale image", ImageUse::Plate);
    // This file exists with and without libtiff, and as a plate it is refused with the same words
    // in both builds.
    expectRefused(d / "whole.tif", "is neither a PNG nor a binary PGM", ImageUse::Plate);
}

TEST(PageReader, AHeaderIsReadBeforeAnyPixelIsKept) {
    test::TempDir dir;
    // A hundred bytes that promise 40000 x 40000 pixels: the header says
    // so at once, and the pixels that never come cost nothing.
    const std::string tall = pngClaiming(40000, 40000);
    EXPECT_LT(tall.size(), 120U);
    test::writeFile(dir.path() / "tall.png", tall);
    auto reader = ImageReader::open(platform::utf8Of(dir.path() / "tall.png"), ImageUse::Page);
    EXPECT_EQ(reader->info().width, 40000);
    EXPECT_EQ(reader->info().height, 40000);
    // Opening succeeds on the header alone; the refusal comes only when the pixels are asked for.
    EXPECT_THROW(reader->read(), ImageError);
}

// A pipe gives its bytes once and cannot be rewound, so the reader must recognise the format and
// decode it without going back to the start.
TEST(PageReader, ReadsAPipeFrontToBack) {
    test::TempDir dir;
    const PageSamples page = cmykPage(31, 19);
    const auto planes = planesOf(page);
    // The first ink plane is stored as a grey picture and later read as a plate. There samples
    // already are ink levels and come back unchanged, whereas a page would turn them into 255
    // minus the value.
    writePngFile(dir.path() / "page.png", 31, 19, PNG_COLOR_TYPE_GRAY, 8, planes[0]);
    struct Case {
        const char* name;
        std::string bytes;
        ImageUse use;
        std::vector<std::vector<std::uint8_t>> expected;
    };
    std::vector<Case> cases = {
        {"PAM", pamText(page, "CMYK"), ImageUse::Page, planes},
        {"PNG plate", test::readFile(dir.path() / "page.png"), ImageUse::Plate, {planes[0]}},
        {"PGM plate", pnmText(PageSamples{31, 19, 1, planes[0]}), ImageUse::Plate, {planes[0]}},
    };
#if OVRACONV_HAVE_TIFF
    // A TIFF finds its directory through an offset, which may point behind the pixels, so it
    // cannot in general be decoded in the order its bytes arrive.
    writeTiffFile(dir.path() / "page.tif", page, {PHOTOMETRIC_SEPARATED, false, 4, 0, COMPRESSION_LZW, 8, 0});
    cases.push_back({"TIFF", test::readFile(dir.path() / "page.tif"), ImageUse::Page, planes});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path fifo = dir.path() / "fifo";
        // Each case uses the same name, so the pipe of the case before has to go first; on the
        // first round there is nothing to remove.
        fs::remove(fifo);
        const std::error_code made = platform::makeFifo(platform::utf8Of(fifo));
        if (made == std::errc::operation_not_supported) {
            GTEST_SKIP() << "no FIFOs in this file system";
        }
        ASSERT_FALSE(made) << made.message();
        // Opening a FIFO for writing normally waits for a reader, and a pipe holds only a limited
        // amount, so writing and reading on one thread would block.
        std::thread writer([&] {
            // Small writes with pauses: the reader must take what comes.
            std::FILE* out = platform::openForWriting(platform::utf8Of(fifo));
            for (std::size_t at = 0; at < c.bytes.size(); at += 97) {
                // The last piece is what remains: 200 bytes go out as 97, 97 and 6. Without the
                // flush stdio would gather the pieces into larger writes.
                std::fwrite(c.bytes.data() + at, 1, std::min<std::size_t>(97, c.bytes.size() - at), out);
                std::fflush(out);
            }
            // Closing the writing end is what lets the reader see the end of the file.
            std::fclose(out);
        });
        auto reader = ImageReader::open(platform::utf8Of(fifo), c.use);
        std::vector<std::vector<std::uint8_t>> got;
        for (const GrayImage& plane : reader->read()) got.push_back(plane.pixels());
        // The writer uses c and fifo by reference, so it must finish before this round of the loop
        // ends.
        writer.join();
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
}  // namespace ovra::job
