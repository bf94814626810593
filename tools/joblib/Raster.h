#pragma once
// Plates: 8-bit planes, one byte per pixel (the ink level, 0 = no ink). A
// plane that is read from a file gets its rows as they arrive, in blocks of
// about a megabyte, so a file that promises more than it holds costs no
// more memory than the rows it does hold.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ovra::job {

class GrayImage {
public:
    GrayImage() = default;
    // Every row present, every pixel `fill`.
    GrayImage(int width, int height, std::uint8_t fill = 0);
    // No row yet; addRow() adds them in order.
    static GrayImage growing(int width, int height);

    GrayImage(GrayImage&&) noexcept = default;
    GrayImage& operator=(GrayImage&&) noexcept = default;
    GrayImage(const GrayImage& other);
    GrayImage& operator=(const GrayImage& other);

    int width() const { return m_Width; }
    int height() const { return m_Height; }
    // Rows present so far (the height, once complete).
    int rows() const { return m_Rows; }

    // The next row; its bytes are not set.
    std::uint8_t* addRow();

    std::uint8_t* row(int y) {
        return m_Blocks[static_cast<std::size_t>(y / m_BlockRows)].get() +
               static_cast<std::size_t>(y % m_BlockRows) * static_cast<std::size_t>(m_Width);
    }
    const std::uint8_t* row(int y) const { return const_cast<GrayImage*>(this)->row(y); }
    std::uint8_t& at(int x, int y) { return row(y)[x]; }
    std::uint8_t at(int x, int y) const { return row(y)[x]; }

    // Every pixel, row after row (for tests and small images).
    std::vector<std::uint8_t> pixels() const;
    bool operator==(const GrayImage& other) const;

private:
    int m_Width = 0;
    int m_Height = 0;
    int m_Rows = 0;
    int m_BlockRows = 1;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_Blocks;
};

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ovra::job
