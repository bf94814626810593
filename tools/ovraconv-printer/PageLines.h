#pragma once
// A page's rows as a document gives them (grey, RGB or CMYK samples, 8 bits
// each) turned into rows of the job's plates and handed to the head job,
// counted as they come: a page that ends short of its height fails.
//
// A colour job prints four plates (cyan, magenta, yellow, black): CMYK
// samples are the inks themselves, RGB is separated as the job driver
// separates it, and grey prints in black alone. A monochrome job prints one
// plate of black: grey is 255 - grey, and colour is first weighed to grey
// (Rec. 601 weights; for CMYK the coloured inks' grey added to black).

#include <cstdint>
#include <vector>

#include "tools/ovraconv-printer/HeadJob.h"

namespace ovra::printer {

enum class PageSamples { Gray, Rgb, Cmyk };
int samplesOf(PageSamples samples);

// One row of `width` pixels of `samples` into the plate rows (four for
// colour, one for monochrome), each `width` bytes.
void platesOfRow(PageSamples samples, ColourMode colour, const std::uint8_t* row, int width,
                 std::uint8_t* const* plates);

class PageLines {
public:
    PageLines(HeadJob& job, ColourMode colour) : m_Job(job), m_Colour(colour) {}

    void beginPage(int width, int height, PageSamples samples);
    // The next row of the page, width × samplesOf(samples) bytes.
    void putRow(const std::uint8_t* row);
    // Throws PrintFailed when the page had fewer rows than its height.
    void endPage();

    int page() const { return m_Page; }
    int rowsPut() const { return m_Rows; }
    int height() const { return m_Height; }

private:
    HeadJob& m_Job;
    ColourMode m_Colour;
    PageSamples m_Samples = PageSamples::Gray;
    int m_Width = 0;
    int m_Height = 0;
    int m_Rows = 0;
    int m_Page = 0;
    std::vector<std::vector<std::uint8_t>> m_Plates;
    std::vector<std::uint8_t*> m_Writable;
    std::vector<const std::uint8_t*> m_Pointers;
};

}  // namespace ovra::printer
