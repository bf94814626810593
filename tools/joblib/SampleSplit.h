#pragma once
// The splits of a page's samples into plates that run at memory speed:
// interleaved CMYK into its four plates, and grey into the ink of a grey
// page. Vectorised with the instruction set the processor has (Highway's
// dynamic dispatch, as the converter's kernels).

#include <cstddef>
#include <cstdint>

namespace ovra::job {

// Pixel i's four samples (samples[4i] to samples[4i + 3]) to c[i], m[i],
// y[i], k[i]. The samples and the plates must not overlap.
void splitCmyk(const std::uint8_t* samples, std::size_t pixels, std::uint8_t* c, std::uint8_t* m, std::uint8_t* y,
               std::uint8_t* k);

// ink[i] = 255 - grey[i]; the two may be the same bytes.
void invertGrey(const std::uint8_t* grey, std::size_t pixels, std::uint8_t* ink);

}  // namespace ovra::job
