#pragma once
// Plates: 8-bit planes, one byte per pixel (the ink level, 0 = no ink). A
// plane that is read from a file gets its rows as they arrive, in blocks of
// about a megabyte, so a file that promises more than it holds costs no
// more memory than the rows it does hold.

#include <algorithm>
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

// The ink levels of every plate of a page by scan line, for what reads them
// back: the rebuild's coverage and the pictures. Whoever hands them over
// says which lines are there.
class PlateRows {
public:
    virtual ~PlateRows() = default;
    virtual int plates() const = 0;
    virtual const std::uint8_t* row(int plate, int y) const = 0;
};

// Whole plates, one image each.
class ImagePlates final : public PlateRows {
public:
    explicit ImagePlates(std::vector<const GrayImage*> images) : m_Images(std::move(images)) {}
    int plates() const override { return static_cast<int>(m_Images.size()); }
    const std::uint8_t* row(int plate, int y) const override {
        return m_Images[static_cast<std::size_t>(plate)]->row(y);
    }
    const GrayImage& image(int plate) const { return *m_Images[static_cast<std::size_t>(plate)]; }

private:
    std::vector<const GrayImage*> m_Images;
};

// The last lines of a page, in a ring of `capacity` lines per plate: line y
// lies in slot y mod capacity, and the slots of lines that follow one
// another lie one after the other up to the ring's end. Which lines are
// held is the owner's to track.
class PageWindow final : public PlateRows {
public:
    PageWindow(int plates, int width, int capacity);
    int plates() const override { return static_cast<int>(m_Planes.size()); }
    int width() const { return m_Width; }
    int capacity() const { return m_Capacity; }
    const std::uint8_t* row(int plate, int y) const override {
        return m_Planes[static_cast<std::size_t>(plate)].get() + slotOffset(y);
    }
    std::uint8_t* row(int plate, int y) { return m_Planes[static_cast<std::size_t>(plate)].get() + slotOffset(y); }
    // How many of lines y, y + 1, ... (at most `count`) lie one after the
    // other from y's slot on.
    int run(int y, int count) const { return std::min(count, m_Capacity - y % m_Capacity); }

private:
    std::size_t slotOffset(int y) const {
        return static_cast<std::size_t>(y % m_Capacity) * static_cast<std::size_t>(m_Width);
    }
    int m_Width = 0;
    int m_Capacity = 1;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_Planes;
};

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ovra::job
