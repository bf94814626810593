#pragma once
// PNG files of any size, written row by row: the rows are made and
// compressed in strips on a work pool, and the strips are written in order,
// so a picture never exists whole in memory and every processor helps to
// compress it. The strips' deflate streams are joined into one zlib stream
// (each ends on a byte boundary with a sync flush; the checksums are
// combined), which any PNG reader takes as it takes a stream compressed in
// one go.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "tools/joblib/ByteSink.h"
#include "tools/joblib/WorkPool.h"

namespace ovra::job {

enum class PngColour { Gray, Rgb, Palette };

struct PngFormat {
    int width = 0;
    int height = 0;
    PngColour colour = PngColour::Gray;
    std::vector<std::uint32_t> palette;  // 0xRRGGBB, at most 256; for Palette only
};

// The longest rows and the most rows that PNG readers built on libpng take
// without being told otherwise (its default user limits).
inline constexpr int kPngReaderLimit = 1000000;

class PngError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

int pngChannels(PngColour colour);

// Fills `row` with row y of the picture: width × channels bytes (channels:
// 1 for Gray and Palette, 3 for Rgb). Called from several threads at once,
// for different rows.
using PngRowSource = std::function<void(int y, std::uint8_t* row)>;

// How many rows of the picture can be made now: at once when `wait` is
// false, else once there are at least `rows`. It may throw to stop the
// writing.
using PngRowsReady = std::function<int(int rows, bool wait)>;

// Writes the whole picture to `sink`. `poll` is called between strips (it
// may throw to stop the writing); `ready`, when given, before the rows of a
// strip are asked for, so a picture can be written while its rows come.
void writePng(ByteSink& sink, const PngFormat& format, const PngRowSource& rows, WorkPool& pool,
              const std::function<void()>& poll = {}, const PngRowsReady& ready = {});

}  // namespace ovra::job
