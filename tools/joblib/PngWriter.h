#pragma once
// PNG files of any size, written row by row: the rows are made and
// compressed in strips on a work pool, and the strips are written in order,
// so a picture never exists whole in memory and every processor helps to
// compress it. The strips' deflate streams are joined into one zlib stream
// (each ends on a byte boundary after a flush, StripDeflate.h; the checksums
// are combined), which any PNG reader takes as it takes a stream compressed
// in one go.

#include <cstdint>
#include <functional>
#include <memory>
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

class PngError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

int pngChannels(PngColour colour);

// Fills `row` with row y of the picture: width × channels bytes (channels:
// 1 for Gray and Palette, 3 for Rgb). Called from several threads at once,
// for different rows.
using PngRowSource = std::function<void(int y, std::uint8_t* row)>;

// A picture written as its rows come, top to bottom: the caller fills the
// rows in place (from any threads), they are cut into strips that are
// compressed on the pool, and the strips go to the sink in order as they are
// done. Memory is the strips under way, whatever the picture's height.
class PngStream {
public:
    // Writes the signature and the header; throws PngError for a format that
    // cannot be written.
    PngStream(ByteSink& sink, PngFormat format, WorkPool& pool);
    // Waits for the strips still being compressed.
    ~PngStream();
    PngStream(const PngStream&) = delete;
    PngStream& operator=(const PngStream&) = delete;

    const PngFormat& format() const { return m_Format; }
    int rowsGiven() const { return m_Given; }
    // Room for the next `count` rows: a pointer per row, to width x
    // channels bytes (1 channel for Gray and Palette, 3 for Rgb).
    std::vector<std::uint8_t*> rowsToFill(int count);
    // The rows of the last rowsToFill() are filled: the strips they complete
    // go to the pool, and the strips done are written out.
    void rowsFilled();
    // After the last row: writes the rest and the end of the file.
    void finish();

private:
    struct Open;
    struct Done;
    void writeOldest();
    ByteSink& m_Sink;
    PngFormat m_Format;
    WorkPool& m_Pool;
    int m_StripRows = 1;
    int m_Given = 0;
    int m_Asked = 0;
    std::unique_ptr<Open> m_Open;
};

// Writes the whole picture to `sink`, its rows made on the pool. `poll` is
// called between strips (it may throw to stop the writing).
void writePng(ByteSink& sink, const PngFormat& format, const PngRowSource& rows, WorkPool& pool,
              const std::function<void()>& poll = {});

}  // namespace ovra::job
