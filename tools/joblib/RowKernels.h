#pragma once
// The driver's loops over whole rows that run at memory speed: the splits of
// a page's samples into plates (interleaved CMYK into its four plates, grey
// into the ink of a grey page), the span of a row that halftoning must
// visit, and the sums of a reduced plate picture. Vectorised with the
// instruction set the processor has (Highway's dynamic dispatch, as the
// converter's kernels).

#include <cstddef>
#include <cstdint>

namespace ovra::job {

// Pixel i's four samples (samples[4i] to samples[4i + 3]) to c[i], m[i],
// y[i], k[i]. The samples and the plates must not overlap.
void splitCmyk(const std::uint8_t* samples, std::size_t pixels, std::uint8_t* c, std::uint8_t* m, std::uint8_t* y,
               std::uint8_t* k);

// ink[i] = 255 - grey[i]; the two may be the same bytes.
void invertGrey(const std::uint8_t* grey, std::size_t pixels, std::uint8_t* ink);

// The levels from the first to the last that is neither paper (0) nor solid
// ink (255): [first, end), empty (0, 0) when the row has none.
struct ToneSpan {
    std::size_t first = 0;
    std::size_t end = 0;
};
ToneSpan findToneSpan(const std::uint8_t* levels, std::size_t count);

// sums[i] += 255 - 85 * (states[i] & 3): the shade of each pixel's drop
// value in plates.png (ink dark on white), added up down a block of rows;
// setShades() sets the sums to the shades of a block's first row.
void setShades(const std::uint8_t* states, std::size_t count, std::uint32_t* sums);
void addShades(const std::uint8_t* states, std::size_t count, std::uint32_t* sums);

}  // namespace ovra::job
