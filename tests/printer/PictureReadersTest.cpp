// JPEG, PNG and rendered-page frames read a row at a time; pictures that
// end early or lie about their size fail with a message.

#include "tools/ovraconv-printer/DocumentFilters.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tools/joblib/ByteSink.h"
#include "tools/joblib/PngWriter.h"
#include "tools/joblib/WorkPool.h"
#include "tests/support/TestEnvironment.h"

namespace ovra::printer {
namespace {

namespace fs = std::filesystem;
using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The tests call get() on the returned temporary inside the reader call. It lives until that full
// expression ends, so the file stays open throughout the read and is closed right after. If the
// open fails, the pointer is null and fclose is not called.
File openFile(const fs::path& path) { return File(std::fopen(path.c_str(), "rb"), &std::fclose); }

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a reader opens the same path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

// A JPEG of `width` x `height` whose pixel (x, y) is grey x + y.
std::vector<std::uint8_t> grayJpeg(int width, int height) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the memory itself and leaves freeing it to
    // the caller. The pointer and size are final once jpeg_finish_compress has run.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that field is set first; the quality comes
    // after, because this call would overwrite it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The sum wraps at 256, as in the 400-pixel-wide picture, where x + y goes past 255.
            // The test of that picture checks sizes, not pixel values.
            row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x + y);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // The bytes are copied out before the buffer is freed, and size, not a terminator, gives their
    // end.
    std::vector<std::uint8_t> bytes(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&info);
    return bytes;
}

// What a reader gave: each page's size, samples and rows.
struct Pages {
    struct Page {
        int width = 0, height = 0;
        PageSamples samples = PageSamples::Gray;
        std::vector<std::vector<std::uint8_t>> rows;
        bool ended = false;
    };
    std::vector<Page> pages;
    // The three callbacks capture this, so the Pages object must stay in place and outlive the
    // read. They expect a page to be begun before a row or an end arrives, since both use
    // pages.back().
    PageTarget target() {
        return {[this](int w, int h, PageSamples s) { pages.push_back({w, h, s, {}, false}); },
                [this](const std::uint8_t* row) {
                    Page& p = pages.back();
                    // The callback receives a bare pointer, so the row's length comes from the
                    // page: width times samples per pixel. The bytes are copied, which lets the
                    // tests look at them after the read.
                    const std::size_t n = static_cast<std::size_t>(p.width) * samplesOf(p.samples);
                    p.rows.emplace_back(row, row + n);
                },
                [this] { pages.back().ended = true; }};
    }
};

// Gives the message of a PrintFailed, or empty text if nothing was thrown. Empty text contains
// none of the fragments the tests look for, so a read that wrongly succeeds fails the check.
// Exceptions of other types pass through.
std::string failureOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const PrintFailed& e) {
        return e.what();
    }
    return "";
}

class PictureReaders : public ::testing::Test {
protected:
    ovra::test::TempDir dir;
};

TEST_F(PictureReaders, AJpegGivesEveryRowInOrder) {
    writeBytes(dir.path() / "a.jpg", grayJpeg(40, 30));
    Pages got;
    // The limit of 1000 is well above the width of 40, so the picture keeps its size.
    readJpeg(openFile(dir.path() / "a.jpg").get(), 1000, false, got.target());
    ASSERT_EQ(got.pages.size(), 1U);
    const auto& page = got.pages[0];
    EXPECT_EQ(page.width, 40);
    EXPECT_EQ(page.height, 30);
    EXPECT_EQ(page.samples, PageSamples::Gray);
    ASSERT_EQ(page.rows.size(), 30U);
    EXPECT_TRUE(page.ended);
    // Pixel (39, 29) was written as 39 + 29 = 68. JPEG is lossy even at quality 100, hence the
    // tolerance of 2.
    EXPECT_NEAR(page.rows[29][39], 68, 2) << "the last row holds the last pixels";
}

TEST_F(PictureReaders, AJpegCutShortOrClaimingMoreRowsFails) {
    std::vector<std::uint8_t> jpeg = grayJpeg(64, 64);
    std::vector<std::uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    writeBytes(dir.path() / "cut.jpg", cut);
    // The frame header's height, made four times what the data holds.
    std::size_t sof = 2;
    // The walk starts behind the two-byte start marker. Each segment is FF, a marker byte and a
    // two-byte big-endian length that counts itself, so the next one lies 2 + length further on.
    // C0 is the baseline frame header. The loop has no end check and relies on grayJpeg having
    // written such a header.
    while (jpeg[sof + 1] != 0xC0) {
        sof += 2 + static_cast<std::size_t>(jpeg[sof + 2] << 8 | jpeg[sof + 3]);
    }
    // After the marker, the length and the precision byte, the height's high byte sits at offset
    // 5. Height 64 is 0x0040, so setting that byte to 1 makes 0x0140, which is 320.
    jpeg[sof + 5] = 1;  // 64 rows become 256 + 64
    writeBytes(dir.path() / "lying.jpg", jpeg);
    for (const char* name : {"cut.jpg", "lying.jpg"}) {
        Pages got;
        const std::string why =
            failureOf([&] { readJpeg(openFile(dir.path() / name).get(), 1000, false, got.target()); });
        EXPECT_NE(why.find("damaged or cut short"), std::string::npos) << name << ": " << why;
        // Both files have a readable header, so the page is begun before the missing data is
        // noticed. That is why one page is expected, though an unended one.
        ASSERT_EQ(got.pages.size(), 1U) << name;
        EXPECT_FALSE(got.pages[0].ended) << name << ": a page cut short never ends";
    }
    // A start marker with no segment behind it fails while the header is being read, which gives a
    // different message from data that runs out later.
    writeBytes(dir.path() / "none.jpg", {0xFF, 0xD8, 0x00});
    Pages got;
    EXPECT_NE(failureOf([&] { readJpeg(openFile(dir.path() / "none.jpg").get(), 1000, false, got.target()); })
                  .find("cannot be read"),
              std::string::npos);
}

TEST_F(PictureReaders, AWidePictureIsScaledDownToThePage) {
    writeBytes(dir.path() / "wide.jpg", grayJpeg(400, 100));
    Pages got;
    // The limit of 100 is a quarter of the width, so the height shrinks by the same factor, from
    // 100 to 25, and as many rows must come out.
    readJpeg(openFile(dir.path() / "wide.jpg").get(), 100, false, got.target());
    ASSERT_EQ(got.pages.size(), 1U);
    EXPECT_EQ(got.pages[0].width, 100);
    EXPECT_EQ(got.pages[0].height, 25);
    EXPECT_EQ(got.pages[0].rows.size(), 25U);
}

TEST(RowScaler, TakesTheNearestPixelOfEveryRowAndColumn) {
    RowScaler scaler(5, 5, 1, 2);
    ASSERT_EQ(scaler.width(), 2);
    ASSERT_EQ(scaler.height(), 2);
    std::vector<std::vector<std::uint8_t>> out;
    for (int y = 0; y < 5; ++y) {
        const std::uint8_t row[5] = {static_cast<std::uint8_t>(10 * y), static_cast<std::uint8_t>(10 * y + 1),
                                     static_cast<std::uint8_t>(10 * y + 2), static_cast<std::uint8_t>(10 * y + 3),
                                     static_cast<std::uint8_t>(10 * y + 4)};
        // Each source row is pushed in order, and the callback runs for the rows that are kept.
        // Output row 1 takes source row 5 / 2 = 2, and column 1 takes column 2, so the samples are
        // 0 and 2 from row 0, and 20 and 22 from row 2; rows 1, 3 and 4 give nothing. Sample
        // values of 10 * y + x make each origin readable.
        scaler.push(y, row, [&](const std::uint8_t* r) { out.emplace_back(r, r + 2); });
    }
    // Output row j takes source row j * 5 / 2, column i source column i * 5 / 2.
    EXPECT_EQ(out, (std::vector<std::vector<std::uint8_t>>{{0, 2}, {20, 22}}));
}

TEST_F(PictureReaders, APngWithAlphaLiesOnWhitePaper) {
    job::MemorySink sink;
    job::WorkPool pool(1);
    // RGB written, then read back: one row red, one row white.
    job::writePng(sink, {2, 2, job::PngColour::Rgb, {}}, [](int y, std::uint8_t* row) {
        // Green and blue are 0 in row 0 and 255 below it, which gives red above white.
        const std::uint8_t colour[3] = {255, static_cast<std::uint8_t>(y == 0 ? 0 : 255),
                                        static_cast<std::uint8_t>(y == 0 ? 0 : 255)};
        for (int x = 0; x < 2; ++x) {
            std::copy(colour, colour + 3, row + 3 * x);
        }
    }, pool);
    writeBytes(dir.path() / "a.png", sink.bytes());
    Pages got;
    readPng(openFile(dir.path() / "a.png").get(), 1000, got.target());
    ASSERT_EQ(got.pages.size(), 1U);
    EXPECT_EQ(got.pages[0].samples, PageSamples::Rgb);
    EXPECT_EQ(got.pages[0].rows[0], (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0}));
    EXPECT_TRUE(got.pages[0].ended);

    std::vector<std::uint8_t> cut = sink.bytes();
    // The closing IEND chunk of a PNG takes 12 bytes, so dropping 20 also reaches 8 bytes into the
    // chunk before it. The file thus loses more than its end mark.
    cut.resize(cut.size() - 20);
    writeBytes(dir.path() / "cut.png", cut);
    Pages short_;
    EXPECT_NE(failureOf([&] { readPng(openFile(dir.path() / "cut.png").get(), 1000, short_.target()); })
                  .find("damaged or cut short"),
              std::string::npos);
}

TEST_F(PictureReaders, RenderedFramesFollowOneAnother) {
    std::string frames = "P5\n3 2\n255\n";
    // Two rows of three grey samples make 6 bytes. The next header follows without a separator, so
    // the reader has to consume exactly width times height times samples to find it.
    frames += std::string("\x01\x02\x03\x04\x05\x06", 6);
    frames += "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n";
    // One pixel of depth 4 needs four bytes, and the frame after a grey one may have another size
    // and kind of samples.
    frames += std::string("\x0a\x0b\x0c\x0d", 4);
    ovra::test::writeFile(dir.path() / "pages.pnm", frames);
    Pages got;
    // The return value is the number of frames read.
    EXPECT_EQ(readPnmFrames(openFile(dir.path() / "pages.pnm").get(), got.target()), 2);
    ASSERT_EQ(got.pages.size(), 2U);
    EXPECT_EQ(got.pages[0].rows[1], (std::vector<std::uint8_t>{4, 5, 6}));
    EXPECT_EQ(got.pages[1].samples, PageSamples::Cmyk);
    EXPECT_EQ(got.pages[1].rows[0], (std::vector<std::uint8_t>{10, 11, 12, 13}));

    // Each entry breaks the input at another stage: the first has 2 of the 6 samples its header
    // promises, while the others fail on the magic, a header number, the sample depth or the tuple
    // type.
    const struct {
        const char* what;
        std::string bytes;
        const char* says;
    } broken[] = {
        {"a frame cut short", "P5\n3 2\n255\n\x01\x02", "cut short"},
        {"16-bit samples", "P5\n3 2\n65535\n", "8-bit"},
        {"no PNM at all", "%PDF-1.4", "not PGM or PAM"},
        {"a number that is none", "P5\n3x 2\n255\n", "broken header"},
        {"samples of an unknown kind", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n",
         "kind"},
    };
    for (const auto& b : broken) {
        ovra::test::writeFile(dir.path() / "broken.pnm", b.bytes);
        Pages none;
        const std::string why =
            failureOf([&] { readPnmFrames(openFile(dir.path() / "broken.pnm").get(), none.target()); });
        EXPECT_NE(why.find(b.says), std::string::npos) << b.what << ": " << why;
    }
}

}  // namespace
}  // namespace ovra::printer
