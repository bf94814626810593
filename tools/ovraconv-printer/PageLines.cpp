/*
 * Turns document rows into ink plates through a cycle of beginPage, putRow and endPage. beginPage
 * sizes one buffer per plate, putRow has platesOfRow separate a row into those buffers and hands
 * them to the head job, and endPage closes the page there once its height is reached. The buffers
 * are reused from row to row, so a plate row holds its content only until the next putRow.
 */
#include "tools/ovraconv-printer/PageLines.h"

#include <algorithm>
#include <cstring>

#include "tools/joblib/ImageReader.h"

namespace ovra::printer {

namespace {

// The weights add up to 256, so adding 128 and shifting by 8 rounds to nearest, and white stays
// white: (256 * 255 + 128) >> 8 = 255.
std::uint8_t grayOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

}  // namespace

int samplesOf(PageSamples samples) {
    switch (samples) {
        case PageSamples::Gray: return 1;
        case PageSamples::Rgb: return 3;
        case PageSamples::Cmyk: return 4;
    }
    return 1;
}

void platesOfRow(PageSamples samples, ColourMode colour, const std::uint8_t* row, int width,
                 std::uint8_t* const* plates) {
    const auto n = static_cast<std::size_t>(width);
    if (colour == ColourMode::Colour) {
        switch (samples) {
            case PageSamples::Gray:
                // The caller's plates may still hold an earlier row, so the three coloured ones
                // are zeroed rather than skipped.
                for (int p = 0; p < 3; ++p) {
                    std::memset(plates[p], 0, n);
                }
                job::convertRow(job::SampleKind::Gray, row, width, plates + 3);
                return;
            case PageSamples::Rgb: job::convertRow(job::SampleKind::Rgb, row, width, plates); return;
            case PageSamples::Cmyk: job::convertRow(job::SampleKind::Cmyk, row, width, plates); return;
        }
    }
    std::uint8_t* ink = plates[0];
    switch (samples) {
        case PageSamples::Gray: job::convertRow(job::SampleKind::Gray, row, width, plates); return;
        case PageSamples::Rgb:
            for (std::size_t x = 0; x < n; ++x) {
                ink[x] = static_cast<std::uint8_t>(255 - grayOf(row[3 * x], row[3 * x + 1], row[3 * x + 2]));
            }
            return;
        case PageSamples::Cmyk:
            for (std::size_t x = 0; x < n; ++x) {
                const std::uint8_t* s = row + 4 * x;
                const int coloured = grayOf(s[0], s[1], s[2]);
                // The sum can pass a byte: full cyan weighs 77, which with a black of 200 makes
                // 277 and is held at 255.
                ink[x] = static_cast<std::uint8_t>(std::min(255, s[3] + coloured));
            }
            return;
    }
}

void PageLines::beginPage(int width, int height, PageSamples samples) {
    ++m_Page;
    m_Job.beginPage(width, height);
    m_Samples = samples;
    m_Width = width;
    m_Height = height;
    m_Rows = 0;
    const int plates = m_Colour == ColourMode::Colour ? 4 : 1;
    // The pointer lists below refer to these buffers, so they are rebuilt whenever the plates are.
    m_Plates.assign(static_cast<std::size_t>(plates), std::vector<std::uint8_t>(static_cast<std::size_t>(width)));
    m_Writable = {};
    m_Pointers.clear();
    for (auto& plate : m_Plates) {
        m_Writable.push_back(plate.data());
        m_Pointers.push_back(plate.data());
    }
}

void PageLines::putRow(const std::uint8_t* row) {
    if (m_Rows >= m_Height) {
        throw DocumentFailed("page " + std::to_string(m_Page) + " has more scan lines than its height of " +
                          std::to_string(m_Height));
    }
    platesOfRow(m_Samples, m_Colour, row, m_Width, m_Writable.data());
    m_Job.putLine(m_Pointers);
    ++m_Rows;
}

void PageLines::endPage() {
    if (m_Rows < m_Height) {
        throw DocumentFailed("page " + std::to_string(m_Page) + " ended after " + std::to_string(m_Rows) + " of its " +
                          std::to_string(m_Height) + " scan lines: the document is cut short");
    }
    m_Job.endPage();
}

}  // namespace ovra::printer
