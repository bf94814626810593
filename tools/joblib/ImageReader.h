#pragma once
// Pages and plates read from a file, a pipe or standard input, front to
// back without seeking, in two steps: the header first, so that the job can
// weigh the page's size before a single pixel is read, then the pixels, one
// plane per plate, each plane's rows allocated as they arrive.
//
// A plate file (--plate) holds ink levels: 0 is no ink, 255 full ink. A
// page (--page) is a picture: light is paper, dark is ink. Its CMYK samples
// are the four inks (plates 0 to 3, cyan, magenta, yellow, black); a grey
// page is one plate of ink 255 - grey; an RGB page is separated into four
// plates (see separate()); a page with alpha lies on white paper first.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/joblib/Raster.h"

namespace ovra::job {

enum class ImageUse { Plate, Page };

// What a pixel's samples are, as the reader hands them on.
enum class SampleKind {
    InkLevel,   // one sample, the ink level itself
    Gray,       // one sample, 0 black to 255 white
    GrayAlpha,  // grey, then coverage
    Rgb,
    Rgba,
    Cmyk,       // four ink levels
};

int samplesPerPixel(SampleKind kind);
int platesOf(SampleKind kind);  // 4 for colour, 1 otherwise

struct ImageInfo {
    std::string name;    // the path as given, or "standard input"
    std::string format;  // "PAM CMYK", "PNG RGBA", "TIFF separated (CMYK)", ...
    int width = 0;
    int height = 0;
    SampleKind kind = SampleKind::InkLevel;
    // Memory the reader holds besides the planes while it reads: a stream
    // buffer, an interlaced picture, a TIFF strip.
    std::uint64_t readerBytes = 0;
    int plates() const { return platesOf(kind); }
};

struct ReadOptions {
    // Called between rows and when a read is cut short; it may throw to
    // stop the reading.
    std::function<void()> poll;
    // A TIFF from a pipe must be held whole before its header can be found;
    // more than this is refused.
    std::uint64_t streamLimit = UINT64_MAX;
};

// The largest side a page may have.
inline constexpr int kMaxImageSide = 1 << 20;

class ImageReader {
public:
    virtual ~ImageReader() = default;
    // Opens `name` ("-": standard input) and reads its header. Throws
    // ImageError naming the file and what is wrong with it.
    static std::unique_ptr<ImageReader> open(const std::string& name, ImageUse use, const ReadOptions& options = {});

    const ImageInfo& info() const { return m_Info; }
    // Reads the next `count` rows (at most those left) into info().plates()
    // planes: row r of plane p goes to planes[p] + r * stride, width bytes.
    // Rows come in order from the top, each once. Throws ImageError when the
    // data ends early or is broken, naming the file and the row.
    void readRows(int count, std::uint8_t* const* planes, std::size_t stride);
    // The rows read so far.
    int rowsRead() const { return m_RowsRead; }
    // The rows left, into planes of their own (for plate files and tests).
    std::vector<GrayImage> read();

protected:
    // Rows [first, first + count) of the image.
    virtual void readBlock(int first, int count, std::uint8_t* const* planes, std::size_t stride) = 0;
    ImageInfo m_Info;

private:
    int m_RowsRead = 0;
};

// The separation of an RGB pixel into ink levels. With m = max(R, G, B):
// K = 255 - m, and C, M, Y the share of m that R, G, B lack:
// C = 255 (m - R) / m, M = 255 (m - G) / m, Y = 255 (m - B) / m, rounded;
// black (m = 0) is K alone. Printed with pure process inks and mixed
// subtractively, as the preview does, this gives the RGB pixel back.
struct InkLevels {
    std::uint8_t c = 0, m = 0, y = 0, k = 0;
    bool operator==(const InkLevels&) const = default;
};
InkLevels separate(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// A sample of coverage `alpha` over white paper.
std::uint8_t overWhite(std::uint8_t value, std::uint8_t alpha);

// One row of samples of `kind` into one row of each plane.
void convertRow(SampleKind kind, const std::uint8_t* samples, int width, std::uint8_t* const* planes);
// `rows` rows of samples, one after the other, into rows of the planes
// `stride` bytes apart.
void convertRows(SampleKind kind, const std::uint8_t* samples, int width, int rows, std::uint8_t* const* planes,
                 std::size_t stride);

// A whole plate file, read at once.
GrayImage readPlateImage(const std::filesystem::path& path);

}  // namespace ovra::job
