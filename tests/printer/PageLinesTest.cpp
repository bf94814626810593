// A page's rows into the job's plates, and the count of its rows.

#include "tools/ovraconv-printer/PageLines.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace ovra::printer {
namespace {

TEST(PlatesOfRow, TurnsEachKindOfSampleIntoTheJobsPlates) {
    using Inks = std::array<int, 4>;  // c, m, y, k; a monochrome job's one plate is k
    // Inks run opposite to light: grey 55 becomes 255 - 55 = 200 of black. Pure green counts as
    // grey 149 and so leaves 106 of ink. In monochrome, full cyan adds 77 to the black of 10,
    // giving 87, and a sum past 255 is held at 255 rather than wrapping round to a light value.
    const struct {
        const char* what;
        PageSamples samples;
        ColourMode colour;
        std::vector<std::uint8_t> pixel;
        Inks inks;
    } cases[] = {
        {"grey in colour prints in black alone", PageSamples::Gray, ColourMode::Colour, {55}, {0, 0, 0, 200}},
        {"CMYK samples are the inks", PageSamples::Cmyk, ColourMode::Colour, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"red is magenta and yellow", PageSamples::Rgb, ColourMode::Colour, {255, 0, 0}, {0, 255, 255, 0}},
        {"white is paper", PageSamples::Rgb, ColourMode::Colour, {255, 255, 255}, {0, 0, 0, 0}},
        {"grey in monochrome", PageSamples::Gray, ColourMode::Monochrome, {55}, {0, 0, 0, 200}},
        {"white in monochrome", PageSamples::Rgb, ColourMode::Monochrome, {255, 255, 255}, {0, 0, 0, 0}},
        {"pure green weighs most of the colours", PageSamples::Rgb, ColourMode::Monochrome, {0, 255, 0},
         {0, 0, 0, 255 - 149}},
        {"CMYK in monochrome adds the colour's grey to black", PageSamples::Cmyk, ColourMode::Monochrome,
         {255, 0, 0, 10}, {0, 0, 0, 10 + 77}},
        {"and stops at full ink", PageSamples::Cmyk, ColourMode::Monochrome, {255, 255, 255, 200},
         {0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        // The plates start at zero, so a plate that platesOfRow does not write compares as no ink.
        std::array<std::uint8_t, 4> plates{};
        std::array<std::uint8_t*, 4> rows{};
        for (std::size_t i = 0; i < 4; ++i) {
            // The row is one pixel wide, so a single byte serves as a whole plate row.
            rows[i] = &plates[i];
        }
        // A colour job gets four row pointers in the order c, m, y, k. A monochrome job gets an
        // array that begins at the last of them, so its single plate lands in the k place and one
        // expected table serves both modes.
        std::uint8_t* const* out = c.colour == ColourMode::Colour ? rows.data() : &rows[3];
        platesOfRow(c.samples, c.colour, c.pixel.data(), 1, out);
        EXPECT_EQ((Inks{plates[0], plates[1], plates[2], plates[3]}), c.inks) << c.what;
    }
}

// A head job that keeps what it is given.
class RecordingJob : public HeadJob {
public:
    // The row count starts at zero here and grows in putLine, which makes it the number of rows
    // really handed on, not the height announced.
    void beginPage(int width, int height) override { pages.push_back({width, height, 0}); }
    void putLine(std::span<const std::uint8_t* const> rows) override {
        plates = rows.size();
        // Needs a beginPage before it, since back() on an empty vector is undefined. The plate
        // count above it keeps the latest row's value.
        ++pages.back().rows;
    }
    void endPage() override { ++ended; }
    HeadJobSummary finish() override { return {}; }

    struct Page {
        int width, height, rows;
    };
    std::vector<Page> pages;
    std::size_t plates = 0;
    int ended = 0;
};

TEST(PageLines, HandsEveryRowOnAsPlatesAndCountsThem) {
    RecordingJob job;
    PageLines lines(job, ColourMode::Colour);
    // Seven pixels of three samples make 21 bytes, the length of one RGB row of the page begun
    // below.
    const std::vector<std::uint8_t> row(3 * 7, 128);
    lines.beginPage(7, 2, PageSamples::Rgb);
    lines.putRow(row.data());
    lines.putRow(row.data());
    lines.endPage();
    // Stops the test before pages[0] is read if no page was begun.
    ASSERT_EQ(job.pages.size(), 1U);
    EXPECT_EQ(job.pages[0].rows, 2);
    EXPECT_EQ(job.plates, 4U);
    EXPECT_EQ(job.ended, 1);
}

TEST(PageLines, APageThatEndsShortOfItsHeightFailsAndSaysWhere) {
    RecordingJob job;
    PageLines lines(job, ColourMode::Monochrome);
    const std::vector<std::uint8_t> row(5, 0);
    lines.beginPage(5, 3, PageSamples::Gray);
    lines.putRow(row.data());
    try {
        lines.endPage();
        // Reached if endPage returns normally. FAIL then leaves the test, so the check after the
        // try block runs just when PrintFailed was caught.
        FAIL() << "a page of 1 of its 3 rows ended well";
    } catch (const PrintFailed& e) {
        // The numbers come from the calls above: the first page, one putRow, a height of 3.
        EXPECT_STREQ(e.what(), "page 1 ended after 1 of its 3 scan lines: the document is cut short");
    }
    EXPECT_EQ(job.ended, 0) << "the head job never hears of a page that is not whole";
}

TEST(PageLines, ARowPastThePageFails) {
    RecordingJob job;
    PageLines lines(job, ColourMode::Monochrome);
    const std::vector<std::uint8_t> row(5, 0);
    lines.beginPage(5, 1, PageSamples::Gray);
    lines.putRow(row.data());
    // The page has a height of 1, so the second row is one too many. The count checked next stays
    // at 1, which shows that the refusal comes before the row reaches the head job.
    EXPECT_THROW(lines.putRow(row.data()), PrintFailed);
    EXPECT_EQ(job.pages[0].rows, 1);
}

}  // namespace
}  // namespace ovra::printer
