#include "tools/joblib/Raster.h"

#include <algorithm>
#include <cstring>

#include "platform/Memory.h"

namespace ovra::job {

namespace {

// Blocks of a few huge pages: a page of gigabytes is made (and given back
// when the process ends) many times faster from huge pages than from small
// ones, which matters most when an interruption ends the run.
constexpr std::size_t kBlockBytes = 32 << 20;
constexpr std::size_t kAdvisedBlockBytes = 4 << 20;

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

GrayImage::GrayImage(const GrayImage& other) : GrayImage(growing(other.m_Width, other.m_Height)) {
    for (int y = 0; y < other.m_Rows; ++y) {
        std::memcpy(addRow(), other.row(y), static_cast<std::size_t>(m_Width));
    }
}

GrayImage& GrayImage::operator=(const GrayImage& other) {
    if (this != &other) {
        GrayImage copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::uint8_t* GrayImage::addRow() {
    if (m_Rows >= m_Height) {
        throw std::logic_error("the image has all its rows");
    }
    if (m_Rows % m_BlockRows == 0) {
        const int rows = std::min(m_BlockRows, m_Height - m_Rows);
        const std::size_t bytes = static_cast<std::size_t>(rows) * static_cast<std::size_t>(m_Width);
        m_Blocks.emplace_back(new std::uint8_t[bytes]);
        if (bytes >= kAdvisedBlockBytes) {
            platform::adviseHugePages(m_Blocks.back().get(), bytes);
        }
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

}  // namespace ovra::job
