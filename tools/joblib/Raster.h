#pragma once
// Plate images: 8-bit grayscale, one byte per pixel (the ink level, 0 = no
// ink), read from PNG or binary PGM, and the PNG files the job writes.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovra::job {

struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // row by row

    GrayImage() = default;
    GrayImage(int w, int h, std::uint8_t fill = 0)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}
    std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
    const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width); }
};

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // r, g, b per pixel, row by row

    RgbImage() = default;
    RgbImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 0) {}
    void set(int x, int y, std::uint32_t rgb) {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        pixels[i] = static_cast<std::uint8_t>(rgb >> 16);
        pixels[i + 1] = static_cast<std::uint8_t>(rgb >> 8);
        pixels[i + 2] = static_cast<std::uint8_t>(rgb);
    }
    std::uint32_t get(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        return (std::uint32_t{pixels[i]} << 16) | (std::uint32_t{pixels[i + 1]} << 8) | pixels[i + 2];
    }
};

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads an 8-bit grayscale PNG or a binary PGM (P5, maxval 255), told apart
// by their first bytes. Throws ImageError naming the file and the problem.
GrayImage readGrayImage(const std::filesystem::path& path);

void writeGrayPng(const std::filesystem::path& path, const GrayImage& image);
void writeRgbPng(const std::filesystem::path& path, const RgbImage& image);

}  // namespace ovra::job
