#pragma once
// The pictures a job leaves, made row by row from the rebuilt print:
//
//  preview.png  the page as it comes off the printer: white paper, every
//               plate in its ink, drop values 0 to 3 as ink densities 0, 1/3,
//               2/3 and 1, the inks mixed subtractively (each ink lets
//               through its own colour's share of the light, plate after
//               plate);
//  plates.png   every plate side by side, ink dark on white;
//  passes.png   every plate side by side, each printed pixel in the colour
//               of the pass that printed it, faults in colours of their own.
//
// A picture is a pixel per page pixel unless a scale reduces it: a block of
// scale x scale page pixels becomes one picture pixel, the average of the
// block in the preview and the plates, and the block's most telling pixel
// in the pass map (a wrong drop before a gap before an overlap before a
// pass colour before faint ink).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/joblib/PngWriter.h"
#include "tools/joblib/PrintRebuild.h"

namespace ovra::job {

// ---- Inks ----

// "cyan", "magenta", ... or "#RRGGBB" (also without '#'); nothing when the
// text names no colour.
std::optional<std::uint32_t> parseInk(const std::string& text);
// The names parseInk knows, for the help text.
std::string inkNames();
// Plates 0 to 3: cyan, magenta, yellow, black; then orange, green, violet,
// red, blue, light cyan, light magenta, grey, light yellow, brown.
std::uint32_t defaultInk(int plate);
// "#00FFFF".
std::string inkText(std::uint32_t rgb);

// ---- Sizes ----

inline constexpr int kGutter = 16;  // picture pixels between plates side by side
// The widest and tallest picture that common viewers and browsers open.
inline constexpr int kPictureSideLimit = 16384;

struct PictureSizes {
    int scale = 1;
    int width = 0;       // the preview: one page
    int height = 0;
    int sideWidth = 0;   // plates.png and passes.png: every plate side by side
};
PictureSizes pictureSizes(int pageWidth, int pageHeight, int plates, int scale);
// Whether every picture stays within what common viewers open.
bool picturesFit(const PictureSizes& sizes);
// The smallest scale at which every picture fits.
int smallestFittingScale(int pageWidth, int pageHeight, int plates);

// ---- The pictures ----

class Pictures {
public:
    static constexpr std::uint32_t kPaper = 0xFFFFFF;
    static constexpr std::uint32_t kFaint = 0xE0E0E0;
    static constexpr std::uint32_t kGap = 0xFF0000;
    static constexpr std::uint32_t kOverlap = 0x000000;
    static constexpr std::uint32_t kWrong = 0xFF00FF;
    static constexpr std::uint32_t kGutterColour = 0x808080;
    static std::uint32_t passColour(int pass);

    // `inks` holds one 0xRRGGBB per plate; the job has `passCount` passes.
    Pictures(const PrintRebuild& rebuild, std::vector<std::uint32_t> inks, int scale, int passCount);
    // The page rows that picture rows [0, rows) are made from, and the
    // picture rows that page rows [0, pageRows) make.
    int pageRowsFor(int rows) const;
    int rowsFrom(int pageRows) const;

    const PictureSizes& sizes() const { return m_Sizes; }

    PngFormat previewFormat() const;
    void previewRow(int y, std::uint8_t* out) const;
    PngFormat platesFormat() const;
    void platesRow(int y, std::uint8_t* out) const;
    // A palette picture when every pass has an entry, else RGB.
    PngFormat passesFormat() const;
    void passesRow(int y, std::uint8_t* out) const;

    // The preview's colour of one pixel from the drop values of every plate.
    std::uint32_t mix(const std::uint8_t* drops) const;

private:
    enum Kind : std::uint8_t { ePaper, eFaint, eGap, eOverlap, eWrong, eGutter, ePass };
    void previewPixel(const std::uint8_t* const* states, int x, std::uint8_t* rgb) const;
    // Adds the preview colours of a page row's `width` pixels to `sums`
    // (three a pixel), through the mix table; without kAdd (a block's first
    // row) sets them.
    template <bool kAdd>
    void addMixes(const std::uint8_t* const* states, int plates, int width, std::uint32_t* sums) const;
    // The means of full blocks of `rows` page rows by sum, or nothing.
    const std::uint8_t* fullBlockMeans(int rows) const;
    const PrintRebuild& m_Rebuild;
    std::vector<std::uint32_t> m_Inks;
    // Per plate and drop value, the share of each of red, green and blue
    // that the ink lets through, 0 to 65536.
    std::vector<std::array<std::array<std::uint32_t, 3>, 4>> m_Through;
    // The preview's colour of every mix of drop values (plate p's in bits
    // 2p and 2p + 1), three bytes each; empty with many plates.
    std::vector<std::uint8_t> m_MixTable;
    PictureSizes m_Sizes;
    // In reduced pictures, the picture column of each page column.
    std::vector<int> m_SlotOf;
    // The rounded mean of every sum a full block can have, when blocks are
    // small enough for a table.
    std::vector<std::uint8_t> m_FullBlockMeans;
    std::vector<std::uint32_t> m_PassPalette;
    bool m_PassesPalette = true;
};

}  // namespace ovra::job
