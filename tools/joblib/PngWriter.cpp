#include "tools/joblib/PngWriter.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "tools/joblib/BufferStore.h"
#include "tools/joblib/StripDeflate.h"

namespace ovra::job {

namespace {

// About a quarter of a megabyte of raw rows per strip: big enough for
// deflate to find its runs, small enough to keep every processor busy.
constexpr std::size_t kStripBytes = 256 * 1024;

void putBigEndian(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

void writeChunk(ByteSink& sink, const char* type, const std::uint8_t* data, std::size_t bytes) {
    std::uint8_t head[8];
    putBigEndian(head, static_cast<std::uint32_t>(bytes));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    if (bytes > 0) {
        crc = crc32_z(crc, data, bytes);
    }
    std::uint8_t tail[4];
    putBigEndian(tail, static_cast<std::uint32_t>(crc));
    sink.write(head, sizeof head);
    if (bytes > 0) {
        sink.write(data, bytes);
    }
    sink.write(tail, sizeof tail);
}

struct Strip {
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;
    std::size_t rawBytes = 0;
};

// Rows [first, first + rows) of the picture as the caller fills them: each
// row its filter byte, then its samples.
struct RawStrip {
    int first = 0;
    int rows = 0;
    std::vector<std::uint8_t> bytes;
};

// A strip filtered and deflated on its own; the last strip of the picture
// ends the deflate stream. Its raw bytes go back to `raws`.
Strip compressStrip(const PngFormat& format, RawStrip raw, BufferStore& raws, BufferStore& deflated) {
    const std::size_t channels = static_cast<std::size_t>(pngChannels(format.colour));
    const std::size_t rowBytes = static_cast<std::size_t>(format.width) * channels;
    // Palette indices gain nothing from a filter; grey and colour rows take
    // the Sub filter, which turns flat runs into zeros.
    const std::uint8_t filter = format.colour == PngColour::Palette ? 0 : 1;
    for (int r = 0; r < raw.rows; ++r) {
        std::uint8_t* out = raw.bytes.data() + static_cast<std::size_t>(r) * (rowBytes + 1);
        out[0] = filter;
        if (filter == 1) {
            // Sub, in place from the end: each byte less the one a pixel before.
            std::uint8_t* row = out + 1;
            for (std::size_t i = rowBytes; i-- > channels;) {
                row[i] = static_cast<std::uint8_t>(row[i] - row[i - channels]);
            }
        }
    }

    Strip strip;
    strip.deflated = deflated.take();
    strip.rawBytes = raw.bytes.size();
    strip.adler = adlerOf(raw.bytes);
    const int last = raw.first + raw.rows;
    const bool ok = deflateStrip(raw.bytes, last == format.height, strip.deflated);
    raws.give(std::move(raw.bytes));
    if (!ok) {
        throw PngError("the compressor failed on rows " + std::to_string(raw.first) + " to " +
                       std::to_string(last - 1));
    }
    return strip;
}

// A strip's compression, run by whichever comes to it first: a helper of
// the pool, or the writer once it needs the strip. The helpers take the
// driver's urgent work first (the next pass's rows), and a writer that only
// waited could then wait for all of that.
struct PendingStrip {
    std::atomic<bool> claimed{false};
    std::packaged_task<Strip()> task;
    std::future<Strip> result;
    explicit PendingStrip(std::packaged_task<Strip()> t) : task(std::move(t)), result(task.get_future()) {}
    bool claim() { return !claimed.exchange(true); }
    // Compresses the strip unless somebody else has begun it.
    void runUnlessClaimed() {
        if (claim()) {
            task();
        }
    }
};

}  // namespace

int pngChannels(PngColour colour) { return colour == PngColour::Rgb ? 3 : 1; }

struct PngStream::Open {
    BufferStore raws;
    BufferStore deflated;
    std::deque<RawStrip> filling;                        // strips not complete yet, in order
    std::deque<std::shared_ptr<PendingStrip>> pending;  // strips being compressed, in order
    int nextStrip = 0;                                  // the first row of the next strip to open
    std::size_t inFlight = 2;
    uLong adler = 1;
    bool zlibHeader = false;
    bool finished = false;
};

PngStream::PngStream(ByteSink& sink, PngFormat format, WorkPool& pool)
    : m_Sink(sink), m_Format(std::move(format)), m_Pool(pool), m_Open(std::make_unique<Open>()) {
    if (m_Format.width < 1 || m_Format.height < 1) {
        throw PngError("a picture of " + std::to_string(m_Format.width) + " x " + std::to_string(m_Format.height) +
                       " pixels is empty");
    }
    if (m_Format.colour == PngColour::Palette && (m_Format.palette.empty() || m_Format.palette.size() > 256)) {
        throw PngError("a palette holds 1 to 256 colours");
    }
    const std::size_t rowBytes = static_cast<std::size_t>(m_Format.width) * pngChannels(m_Format.colour) + 1;
    m_StripRows = static_cast<int>(std::clamp<std::size_t>(kStripBytes / rowBytes, 1, 1 << 16));
    // Enough strips under way to keep the helpers busy, as the other
    // pictures written at the same time take their share.
    m_Open->inFlight = pool.size() / 2 + 2;

    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    m_Sink.write(kSignature, sizeof kSignature);
    std::uint8_t header[13];
    putBigEndian(header, static_cast<std::uint32_t>(m_Format.width));
    putBigEndian(header + 4, static_cast<std::uint32_t>(m_Format.height));
    header[8] = 8;
    header[9] = m_Format.colour == PngColour::Gray ? 0 : m_Format.colour == PngColour::Rgb ? 2 : 3;
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filters
    header[12] = 0;  // not interlaced
    writeChunk(m_Sink, "IHDR", header, sizeof header);
    if (m_Format.colour == PngColour::Palette) {
        std::vector<std::uint8_t> colours;
        for (const std::uint32_t c : m_Format.palette) {
            colours.push_back(static_cast<std::uint8_t>(c >> 16));
            colours.push_back(static_cast<std::uint8_t>(c >> 8));
            colours.push_back(static_cast<std::uint8_t>(c));
        }
        writeChunk(m_Sink, "PLTE", colours.data(), colours.size());
    }
}

PngStream::~PngStream() {
    // The strips under way refer to this stream's buffers; those no helper
    // has begun are dropped.
    for (auto& p : m_Open->pending) {
        if (!p->claim()) {
            p->result.wait();
        }
    }
}

std::vector<std::uint8_t*> PngStream::rowsToFill(int count) {
    Open& open = *m_Open;
    count = std::clamp(count, 0, m_Format.height - m_Given);
    const std::size_t rowBytes = static_cast<std::size_t>(m_Format.width) * pngChannels(m_Format.colour) + 1;
    while (open.nextStrip < m_Given + count) {
        RawStrip strip;
        strip.first = open.nextStrip;
        strip.rows = std::min(m_StripRows, m_Format.height - strip.first);
        strip.bytes = open.raws.take();
        strip.bytes.resize(static_cast<std::size_t>(strip.rows) * rowBytes);
        open.filling.push_back(std::move(strip));
        open.nextStrip += m_StripRows;
    }
    std::vector<std::uint8_t*> rows(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int y = m_Given + i;
        RawStrip& strip = open.filling[static_cast<std::size_t>((y - open.filling.front().first) / m_StripRows)];
        rows[static_cast<std::size_t>(i)] = strip.bytes.data() + static_cast<std::size_t>(y - strip.first) * rowBytes + 1;
    }
    m_Asked = count;
    return rows;
}

void PngStream::rowsFilled() {
    Open& open = *m_Open;
    m_Given += m_Asked;
    m_Asked = 0;
    while (!open.filling.empty() && open.filling.front().first + open.filling.front().rows <= m_Given) {
        auto strip = std::make_shared<RawStrip>(std::move(open.filling.front()));
        open.filling.pop_front();
        auto pending = std::make_shared<PendingStrip>(std::packaged_task<Strip()>([this, strip, &open] {
            return compressStrip(m_Format, std::move(*strip), open.raws, open.deflated);
        }));
        open.pending.push_back(pending);
        m_Pool.submit([pending] { pending->runUnlessClaimed(); });
    }
    // Out with what is done, and with the oldest when too many are under way.
    while (!open.pending.empty() &&
           (open.pending.size() > open.inFlight ||
            open.pending.front()->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
        writeOldest();
    }
}

void PngStream::writeOldest() {
    Open& open = *m_Open;
    const std::shared_ptr<PendingStrip> pending = open.pending.front();
    open.pending.pop_front();
    pending->runUnlessClaimed();
    Strip strip = pending->result.get();
    if (!open.zlibHeader) {
        // The zlib header: deflate, 32 KiB window, fastest level.
        static constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};
        writeChunk(m_Sink, "IDAT", kZlibHeader, sizeof kZlibHeader);
        open.zlibHeader = true;
    }
    open.adler = adler32_combine(open.adler, strip.adler, static_cast<z_off_t>(strip.rawBytes));
    writeChunk(m_Sink, "IDAT", strip.deflated.data(), strip.deflated.size());
    open.deflated.give(std::move(strip.deflated));
}

void PngStream::finish() {
    Open& open = *m_Open;
    if (open.finished) {
        return;
    }
    if (m_Given != m_Format.height) {
        throw PngError("the picture has " + std::to_string(m_Given) + " of its " + std::to_string(m_Format.height) +
                       " rows");
    }
    while (!open.pending.empty()) {
        writeOldest();
    }
    std::uint8_t check[4];
    putBigEndian(check, static_cast<std::uint32_t>(open.adler));
    writeChunk(m_Sink, "IDAT", check, sizeof check);
    writeChunk(m_Sink, "IEND", nullptr, 0);
    open.finished = true;
}

void writePng(ByteSink& sink, const PngFormat& format, const PngRowSource& rows, WorkPool& pool,
              const std::function<void()>& poll) {
    PngStream stream(sink, format, pool);
    const std::size_t rowBytes = static_cast<std::size_t>(format.width) * pngChannels(format.colour) + 1;
    const int stripRows = static_cast<int>(std::clamp<std::size_t>(kStripBytes / rowBytes, 1, 1 << 16));
    while (stream.rowsGiven() < format.height) {
        const int first = stream.rowsGiven();
        const std::vector<std::uint8_t*> room = stream.rowsToFill(stripRows);
        pool.forEach(room.size(), [&](std::size_t i) { rows(first + static_cast<int>(i), room[i]); });
        stream.rowsFilled();
        if (poll) {
            poll();
        }
    }
    stream.finish();
}

}  // namespace ovra::job
