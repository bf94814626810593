/*
 * Holds grey images and page windows as one byte per pixel. An image is allocated in blocks of
 * whole rows as rows are added, up to the height fixed at its creation; the filling and copying
 * constructors both start from an empty growing image and append row by row. A page window instead
 * allocates one full buffer per plate up front, sized by its row capacity.
 */
#include "tools/joblib/Raster.h"

#include <algorithm>
#include <cstring>

#include "platform/Memory.h"

namespace ovra::job {

namespace {

constexpr std::size_t kBlockBytes = 1 << 20;

// At least 1, even for a row wider than a block or an image without rows, because addRow() divides
// by it. A width of 3000 gives 1048576 / 3000 = 349 rows.
int blockRowsFor(int width, int height) {
    const std::size_t rows = kBlockBytes / static_cast<std::size_t>(std::max(width, 1));
    return static_cast<int>(std::clamp<std::size_t>(rows, 1, static_cast<std::size_t>(std::max(height, 1))));
}

}  // namespace

GrayImage GrayImage::growing(int width, int height) {
    if (width < 0 || height < 0) {
        throw std::invalid_argument("an image has no negative size");
    }
    GrayImage image;
    image.m_Width = width;
    image.m_Height = height;
    image.m_BlockRows = blockRowsFor(width, height);
    return image;
}

GrayImage::GrayImage(int width, int height, std::uint8_t fill) : GrayImage(growing(width, height)) {
    while (m_Rows < m_Height) {
        std::memset(addRow(), fill, static_cast<std::size_t>(m_Width));
    }
}

// A partly grown image stays partly grown: the copy has the same final height but only the rows
// added so far.
GrayImage::GrayImage(const GrayImage& other) : GrayImage(growing(other.m_Width, other.m_Height)) {
    for (int y = 0; y < other.m_Rows; ++y) {
        std::memcpy(addRow(), other.row(y), static_cast<std::size_t>(m_Width));
    }
}

// The copy is complete before this image changes, so a failed allocation leaves it as it was.
GrayImage& GrayImage::operator=(const GrayImage& other) {
    if (this != &other) {
        GrayImage copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The returned row is uninitialised yet already counted in m_Rows, so the caller must write all
// its pixels before anything reads them.
std::uint8_t* GrayImage::addRow() {
    if (m_Rows >= m_Height) {
        throw std::logic_error("the image has all its rows");
    }
    if (m_Rows % m_BlockRows == 0) {
        // The last block takes only the rows left: with 349 rows a block and a height of 1000, the
        // third starts at row 698 and holds 302.
        const int rows = std::min(m_BlockRows, m_Height - m_Rows);
        m_Blocks.emplace_back(new std::uint8_t[static_cast<std::size_t>(rows) * static_cast<std::size_t>(m_Width)]);
    }
    return row(m_Rows++);
}

std::vector<std::uint8_t> GrayImage::pixels() const {
    std::vector<std::uint8_t> all;
    all.reserve(static_cast<std::size_t>(m_Width) * static_cast<std::size_t>(m_Rows));
    for (int y = 0; y < m_Rows; ++y) {
        all.insert(all.end(), row(y), row(y) + m_Width);
    }
    return all;
}

bool GrayImage::operator==(const GrayImage& other) const {
    if (m_Width != other.m_Width || m_Height != other.m_Height || m_Rows != other.m_Rows) {
        return false;
    }
    for (int y = 0; y < m_Rows; ++y) {
        if (std::memcmp(row(y), other.row(y), static_cast<std::size_t>(m_Width)) != 0) {
            return false;
        }
    }
    return true;
}

PageWindow::PageWindow(int plates, int width, int capacity) : m_Width(width), m_Capacity(std::max(capacity, 1)) {
    if (plates < 0 || width < 0) {
        throw std::invalid_argument("a page window has no negative size");
    }
    // Not cleared: a slot is written before it is read, and pages of the
    // ring never touched take no memory.
    const std::size_t bytes = std::max<std::size_t>(
        static_cast<std::size_t>(m_Capacity) * static_cast<std::size_t>(width), 1);
    for (int p = 0; p < plates; ++p) {
        m_Planes.emplace_back(new std::uint8_t[bytes]);
        // Consecutive lines of a pass lie a line's width apart: huge pages
        // keep the rebuild and the pictures from missing the TLB at every one.
        platform::adviseHugePages(m_Planes.back().get(), bytes);
    }
}

}  // namespace ovra::job
