#pragma once
// The printer's test page: a nozzle check. One block per ink (cyan,
// magenta, yellow, black), each as tall as the head, in which every scan
// line has a dash of its own, stepped across the page: a nozzle that does
// not fire leaves a gap in its staircase at once.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace ovra::printer {

inline constexpr int kNozzleCheckSteps = 32;  // dashes before a staircase starts again

struct NozzleCheckSize {
    int width = 0;
    int height = 0;
};
NozzleCheckSize nozzleCheckSize(int dpi);

// Row `y` of the page, RGB: white paper, the dashes in their ink.
void nozzleCheckRow(int dpi, int y, std::uint8_t* rgb);

// Writes the page as a PNG into `folder` (made private when missing) for
// `dpi`, and returns its path.
std::filesystem::path writeNozzleCheck(const std::filesystem::path& folder, int dpi);

}  // namespace ovra::printer
