#include "tools/joblib/Raster.h"

#include <png.h>

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace ovra::job {

namespace {

constexpr std::size_t kMaxSide = 1U << 20;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string describe(const std::filesystem::path& path, const std::string& what) {
    return path.string() + ": " + what;
}

// libpng reports failures by a long jump; every step that may jump lives in
// a function of its own whose locals are plain values, and the message it
// leaves behind is picked up after the jump.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};

    static void onError(png_structp png, png_const_charp text) {
        auto* self = static_cast<PngReader*>(png_get_error_ptr(png));
        std::snprintf(self->message, sizeof self->message, "%s", text);
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}

    ~PngReader() {
        if (png != nullptr) {
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        }
    }

    bool open(std::FILE* file) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &PngReader::onError, &PngReader::onWarning);
        if (png == nullptr) {
            std::snprintf(message, sizeof message, "cannot set up the PNG reader");
            return false;
        }
        info = png_create_info_struct(png);
        if (info == nullptr) {
            std::snprintf(message, sizeof message, "cannot set up the PNG reader");
            return false;
        }
        if (setjmp(png_jmpbuf(png))) {
            return false;
        }
        png_init_io(png, file);
        png_read_info(png, info);
        return true;
    }

    bool readRows(png_bytepp rows) {
        if (setjmp(png_jmpbuf(png))) {
            return false;
        }
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        png_read_image(png, rows);
        png_read_end(png, nullptr);
        return true;
    }
};

GrayImage readPng(const std::filesystem::path& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        throw ImageError(describe(path, std::string("cannot open: ") + std::strerror(errno)));
    }
    PngReader reader;
    if (!reader.open(file.get())) {
        throw ImageError(describe(path, std::string("not a readable PNG: ") + reader.message));
    }
    const png_uint_32 width = png_get_image_width(reader.png, reader.info);
    const png_uint_32 height = png_get_image_height(reader.png, reader.info);
    const int colourType = png_get_color_type(reader.png, reader.info);
    const int depth = png_get_bit_depth(reader.png, reader.info);
    if (colourType != PNG_COLOR_TYPE_GRAY || depth != 8) {
        const char* kind = colourType == PNG_COLOR_TYPE_GRAY          ? "grayscale"
                           : colourType == PNG_COLOR_TYPE_GRAY_ALPHA  ? "grayscale with alpha"
                           : colourType == PNG_COLOR_TYPE_PALETTE     ? "palette"
                           : colourType == PNG_COLOR_TYPE_RGB         ? "RGB"
                                                                      : "RGBA";
        throw ImageError(describe(path, "is " + std::string(kind) + " at " + std::to_string(depth) +
                                            " bits per sample; a plate is an 8-bit grayscale image"));
    }
    if (width > kMaxSide || height > kMaxSide) {
        throw ImageError(describe(path, "is too large"));
    }
    GrayImage image(static_cast<int>(width), static_cast<int>(height));
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = image.pixels.data() + static_cast<std::size_t>(y) * width;
    }
    if (!reader.readRows(rows.data())) {
        throw ImageError(describe(path, std::string("broken PNG: ") + reader.message));
    }
    return image;
}

// Netpbm header items are separated by white space; '#' starts a comment
// that runs to the end of the line.
bool readPgmNumber(const std::string& data, std::size_t& at, std::size_t& value) {
    for (;;) {
        while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) {
            ++at;
        }
        if (at < data.size() && data[at] == '#') {
            while (at < data.size() && data[at] != '\n') {
                ++at;
            }
            continue;
        }
        break;
    }
    if (at >= data.size() || !std::isdigit(static_cast<unsigned char>(data[at]))) {
        return false;
    }
    value = 0;
    while (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at]))) {
        value = value * 10 + static_cast<std::size_t>(data[at] - '0');
        if (value > kMaxSide * kMaxSide) {
            return false;
        }
        ++at;
    }
    return true;
}

GrayImage readPgm(const std::filesystem::path& path, const std::string& data) {
    std::size_t at = 2;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t maxval = 0;
    if (!readPgmNumber(data, at, width) || !readPgmNumber(data, at, height) || !readPgmNumber(data, at, maxval) ||
        at >= data.size() || !std::isspace(static_cast<unsigned char>(data[at]))) {
        throw ImageError(describe(path, "broken PGM header"));
    }
    ++at;  // the single white-space character before the raster
    if (maxval != 255) {
        throw ImageError(describe(path, "has maxval " + std::to_string(maxval) +
                                            "; a plate is an 8-bit grayscale image (maxval 255)"));
    }
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        throw ImageError(describe(path, "has no usable size"));
    }
    if (data.size() - at < width * height) {
        throw ImageError(describe(path, "ends before its " + std::to_string(width) + " x " + std::to_string(height) +
                                            " pixels"));
    }
    GrayImage image(static_cast<int>(width), static_cast<int>(height));
    std::memcpy(image.pixels.data(), data.data() + at, width * height);
    return image;
}

// The job's images are mostly flat areas: the fastest zlib level with the
// Sub filter keeps them small enough and costs a fraction of the defaults.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};

    static void onError(png_structp png, png_const_charp text) {
        auto* self = static_cast<PngWriter*>(png_get_error_ptr(png));
        std::snprintf(self->message, sizeof self->message, "%s", text);
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}

    ~PngWriter() {
        if (png != nullptr) {
            png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        }
    }

    bool write(std::FILE* file, int width, int height, int colourType, png_bytepp rows) {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &PngWriter::onError, &PngWriter::onWarning);
        if (png == nullptr || (info = png_create_info_struct(png)) == nullptr) {
            std::snprintf(message, sizeof message, "cannot set up the PNG writer");
            return false;
        }
        if (setjmp(png_jmpbuf(png))) {
            return false;
        }
        png_init_io(png, file);
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colourType,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, rows);
        png_write_end(png, nullptr);
        return true;
    }
};

void writePng(const std::filesystem::path& path, int width, int height, int colourType, const std::uint8_t* pixels,
              int channels) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        throw ImageError(describe(path, std::string("cannot write: ") + std::strerror(errno)));
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        rows[y] = const_cast<png_bytep>(pixels + y * rowBytes);
    }
    PngWriter writer;
    if (!writer.write(file.get(), width, height, colourType, rows.data())) {
        throw ImageError(describe(path, std::string("cannot write PNG: ") + writer.message));
    }
    if (std::fflush(file.get()) != 0) {
        throw ImageError(describe(path, std::string("cannot write: ") + std::strerror(errno)));
    }
}

}  // namespace

GrayImage readGrayImage(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ImageError(describe(path, std::string("cannot open: ") + std::strerror(errno)));
    }
    unsigned char magic[8] = {};
    in.read(reinterpret_cast<char*>(magic), sizeof magic);
    if (in.gcount() == 8 && png_sig_cmp(magic, 0, 8) == 0) {
        in.close();
        return readPng(path);
    }
    if (in.gcount() >= 2 && magic[0] == 'P' && magic[1] == '5') {
        in.seekg(0);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return readPgm(path, data);
    }
    throw ImageError(describe(path, "is neither a PNG nor a binary PGM (P5) image"));
}

void writeGrayPng(const std::filesystem::path& path, const GrayImage& image) {
    writePng(path, image.width, image.height, PNG_COLOR_TYPE_GRAY, image.pixels.data(), 1);
}

void writeRgbPng(const std::filesystem::path& path, const RgbImage& image) {
    writePng(path, image.width, image.height, PNG_COLOR_TYPE_RGB, image.pixels.data(), 3);
}

}  // namespace ovra::job
