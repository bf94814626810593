#pragma once
// PNG files written and read with libpng's own code, for tests of the
// driver's images: an independent check of what the driver writes.

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "platform/StdioFile.h"

namespace ovra::job {

// Writes a PNG with libpng's own writer: `samples` holds width × channels
// samples per row, of `depth` bits (8 or 16).
inline void writePngFile(const std::filesystem::path& path, int width, int height, int colourType, int depth,
                         const std::vector<std::uint8_t>& samples, bool interlaced = false,
                         const std::vector<png_color>& palette = {}, const png_color_16* transparent = nullptr) {
    std::FILE* file = platform::openForWriting(platform::utf8Of(path));
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    if (transparent != nullptr) {
        png_set_tRNS(png, info, nullptr, 0, const_cast<png_color_16*>(transparent));
    }
    png_write_info(png, info);
    const std::size_t rowBytes = samples.size() / static_cast<std::size_t>(height);
    std::vector<png_bytep> rows;
    for (int y = 0; y < height; ++y) {
        rows.push_back(const_cast<png_bytep>(samples.data() + static_cast<std::size_t>(y) * rowBytes));
    }
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// A tiny PNG that claims a size its data does not have: a valid header,
// then one short compressed row, then the end.
inline std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
    auto big = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type.data()), 4);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        return big(static_cast<std::uint32_t>(data.size())) + type + data + big(static_cast<std::uint32_t>(crc));
    };
    const std::string header = big(width) + big(height) + std::string("\x08\x00\x00\x00\x00", 5);
    const std::string raw(64, '\0');
    std::string packed(128, '\0');
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

// A PNG as stored: its colour type, its samples row by row, its palette.
struct PngPicture {
    int width = 0;
    int height = 0;
    int colourType = -1;
    int channels = 0;
    std::vector<std::uint8_t> samples;
    std::vector<std::uint32_t> palette;  // 0xRRGGBB
    bool readable = false;

    std::uint8_t sample(int x, int y, int c = 0) const {
        return samples[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                           static_cast<std::size_t>(channels) +
                       static_cast<std::size_t>(c)];
    }
    // The colour of a pixel, whatever the colour type: 0xRRGGBB.
    std::uint32_t colour(int x, int y) const {
        if (colourType == PNG_COLOR_TYPE_PALETTE) {
            return palette.at(sample(x, y));
        }
        if (channels < 3) {
            const std::uint32_t v = sample(x, y);
            return (v << 16) | (v << 8) | v;
        }
        return (std::uint32_t{sample(x, y, 0)} << 16) | (std::uint32_t{sample(x, y, 1)} << 8) | sample(x, y, 2);
    }
};

// Reads any 8-bit PNG with libpng as stored; a file that libpng refuses
// (bad checksums, a broken stream) reads as not readable.
inline PngPicture readPngFile(const std::filesystem::path& path) {
    PngPicture picture;
    std::FILE* file = platform::openForReading(platform::utf8Of(path));
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) {
        return picture;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return PngPicture{};
    }
    png_init_io(png, file);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    picture.width = static_cast<int>(png_get_image_width(png, info));
    picture.height = static_cast<int>(png_get_image_height(png, info));
    picture.colourType = png_get_color_type(png, info);
    picture.channels = png_get_channels(png, info);
    png_bytepp rows = png_get_rows(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    for (int y = 0; y < picture.height; ++y) {
        picture.samples.insert(picture.samples.end(), rows[y], rows[y] + rowBytes);
    }
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count) != 0) {
        for (int i = 0; i < count; ++i) {
            picture.palette.push_back((std::uint32_t{colours[i].red} << 16) | (std::uint32_t{colours[i].green} << 8) |
                                      colours[i].blue);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    picture.readable = true;
    return picture;
}

}  // namespace ovra::job
