#pragma once
// The page as the head prints it, rebuilt from the head line records alone:
// every drop goes back to the scan line and pixel column its nozzle passed
// over. Keeps per pixel the drop value, how often it was printed and by which
// pass, and compares that with the plate images the job was made from.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "sharedarea/JobHeader.h"
#include "tools/joblib/Raster.h"

namespace ovra::job {

// The drop value a pixel's ink level gives: 3 from 192, 2 from 128, 1 from 64.
int dropValue(std::uint8_t level);
// The ink level a drop value stands for in the preview: 0, 85, 170, 255.
std::uint8_t dropLevel(int drop);

struct PlateCoverage {
    std::int64_t inked = 0;     // pixels whose ink level gives a drop
    std::int64_t once = 0;      // of those, printed exactly once
    std::int64_t gaps = 0;      // never printed
    std::int64_t overlaps = 0;  // printed more than once
    std::int64_t faint = 0;     // pixels with ink too faint for the smallest drop
    std::int64_t wrongLevel = 0;  // printed with a drop value the ink level does not give
    std::int64_t stray = 0;       // printed where the page asks for no drop
};

struct PassStats {
    std::int64_t inkedRecords = 0;  // records with at least one drop
    std::int64_t drops = 0;
};

class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PrintRebuild {
public:
    // `plates` in plate order, all of the header's page size; they must
    // outlive the rebuild.
    PrintRebuild(const JobHeader& header, std::vector<const GrayImage*> plates);

    // Takes the output region of one pass. Checks both sums of every record
    // and that every drop lands on the page; throws RecordError otherwise.
    PassStats addPass(int pass, std::span<const std::uint8_t> output);

    std::vector<PlateCoverage> coverage() const;
    // The plates side by side, each pixel the level of its drop value.
    GrayImage preview() const;
    // The plates side by side, each printed pixel in the colour of the pass
    // that printed it; gaps red, overlaps black, wrong drops magenta.
    RgbImage passMap() const;

    static constexpr int kGutter = 16;
    static constexpr std::uint32_t kPaper = 0xFFFFFF;
    static constexpr std::uint32_t kFaint = 0xE0E0E0;
    static constexpr std::uint32_t kGap = 0xFF0000;
    static constexpr std::uint32_t kOverlap = 0x000000;
    static constexpr std::uint32_t kWrong = 0xFF00FF;
    static constexpr std::uint32_t kGutterColour = 0x808080;
    static std::uint32_t passColour(int pass);

private:
    struct PlateState {
        std::vector<std::uint8_t> drop;
        std::vector<std::uint8_t> count;
        std::vector<std::uint16_t> firstPass;
        std::int64_t conflicts = 0;
    };
    JobHeader m_Header;
    std::vector<const GrayImage*> m_Plates;
    std::vector<PlateState> m_State;
    int m_Records = 0;
};

}  // namespace ovra::job
