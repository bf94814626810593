#pragma once
// Halftoning of a plate to the head's four drop levels before the job.
//
// Without it every pixel prints the drop value its ink level gives (0 below
// 64, then 1, 2 and 3 from 64, 128 and 192), so a smooth tone prints as
// bands of four flat tones. Error diffusion instead sets every pixel to the
// nearest of the ink levels 0, 85, 170 and 255 (drop values 0 to 3) and
// passes what it rounded off on to the neighbours still to come, so the
// average ink over any patch stays what the page asks for and a photograph
// prints as a pattern of dots.

#include <cstdint>
#include <vector>

#include "tools/joblib/Raster.h"

namespace ovra::job {

enum class Halftone { None, Diffuse };

// Floyd-Steinberg error diffusion (weights 7/16 ahead, 3/16, 5/16 and
// 1/16 on the next row), serpentine: rows alternate in direction, which
// keeps the dots from lining up in diagonal worms. Paper (level 0) and solid
// ink (level 255) stay as they are and neither take nor pass on an error, so
// text and flat areas print crisp and without stray dots, also next to a
// tone.
void diffuse(GrayImage& plate);

// The same, a row at a time as the rows come: the errors still to be handed
// on are the only state kept between rows, so a plate is halftoned as it is
// read, row for row as diffuse() would.
class Diffuser {
public:
    explicit Diffuser(int width);
    // Halftones the plate's next row in place.
    void next(std::uint8_t* row);

private:
    // Errors in sixteenths of a level, one slot of room on either side, and
    // the slots [low, high) that may hold any but 0.
    struct Errors {
        std::vector<int> slots;
        std::size_t low = 0;
        std::size_t high = 0;
    };
    int m_Width;
    int m_Row = 0;
    Errors m_Here;   // for this row
    Errors m_Below;  // for the next one
};

}  // namespace ovra::job
