#include "tools/joblib/PngWriter.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string>

#include "tools/joblib/Scratch.h"

namespace ovra::job {

namespace {

// What each lent buffer is for (Scratch.h).
struct StripRows;
struct StripCompressor;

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

// Buffers handed from strip to strip: a fresh buffer of this size would be
// a fresh mapping from the system each time, and its pages faulted in and
// flushed out again on every processor.
class BufferStore {
public:
    std::vector<std::uint8_t> take() {
        std::lock_guard lock(m_Mutex);
        if (m_Spare.empty()) {
            return {};
        }
        std::vector<std::uint8_t> buffer = std::move(m_Spare.back());
        m_Spare.pop_back();
        return buffer;
    }
    void give(std::vector<std::uint8_t> buffer) {
        std::lock_guard lock(m_Mutex);
        m_Spare.push_back(std::move(buffer));
    }

private:
    std::mutex m_Mutex;
    std::vector<std::vector<std::uint8_t>> m_Spare;
};

// A compressor reset for every strip and lent to the next one (Scratch.h): a
// new one each time would take and give back a third of a megabyte of
// memory per strip.
class Compressor {
public:
    Compressor() {
        if (deflateInit2(&m_Stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw PngError("cannot set up the compressor");
        }
    }
    ~Compressor() { deflateEnd(&m_Stream); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    z_stream& fresh() {
        deflateReset(&m_Stream);
        return m_Stream;
    }

private:
    z_stream m_Stream{};
};

// Rows [first, last) filtered and deflated on their own; the last strip of
// the picture ends the deflate stream.
Strip makeStrip(const PngFormat& format, const PngRowSource& rows, int first, int last, BufferStore& buffers) {
    const std::size_t rowBytes = static_cast<std::size_t>(format.width) * pngChannels(format.colour);
    const std::size_t channels = static_cast<std::size_t>(pngChannels(format.colour));
    // Palette indices gain nothing from a filter; grey and colour rows take
    // the Sub filter, which turns flat runs into zeros.
    const std::uint8_t filter = format.colour == PngColour::Palette ? 0 : 1;
    const Scratch<StripRows, std::vector<std::uint8_t>> lent;
    std::vector<std::uint8_t>& raw = *lent;
    raw.resize(static_cast<std::size_t>(last - first) * (rowBytes + 1));
    for (int y = first; y < last; ++y) {
        std::uint8_t* out = raw.data() + static_cast<std::size_t>(y - first) * (rowBytes + 1);
        out[0] = filter;
        rows(y, out + 1);
        if (filter == 1) {
            // Sub, in place from the end: each byte less the one a pixel before.
            std::uint8_t* row = out + 1;
            for (std::size_t i = rowBytes; i-- > channels;) {
                row[i] = static_cast<std::uint8_t>(row[i] - row[i - channels]);
            }
        }
    }

    Strip strip;
    strip.deflated = buffers.take();
    strip.rawBytes = raw.size();
    strip.adler = adler32_z(1L, raw.data(), raw.size());
    const Scratch<StripCompressor, Compressor> compressor;
    z_stream& z = compressor->fresh();
    strip.deflated.resize(deflateBound(&z, static_cast<uLong>(raw.size())) + 16);
    z.next_in = raw.data();
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = strip.deflated.data();
    z.avail_out = static_cast<uInt>(strip.deflated.size());
    const bool final = last == format.height;
    const int result = deflate(&z, final ? Z_FINISH : Z_SYNC_FLUSH);
    const bool ok = final ? result == Z_STREAM_END : (result == Z_OK && z.avail_in == 0);
    strip.deflated.resize(strip.deflated.size() - z.avail_out);
    if (!ok) {
        throw PngError("the compressor failed on rows " + std::to_string(first) + " to " + std::to_string(last - 1));
    }
    return strip;
}

}  // namespace

int pngChannels(PngColour colour) { return colour == PngColour::Rgb ? 3 : 1; }

void writePng(ByteSink& sink, const PngFormat& format, const PngRowSource& rows, WorkPool& pool,
              const std::function<void()>& poll, const PngRowsReady& ready) {
    if (format.width < 1 || format.height < 1) {
        throw PngError("a picture of " + std::to_string(format.width) + " x " + std::to_string(format.height) +
                       " pixels is empty");
    }
    if (format.colour == PngColour::Palette && (format.palette.empty() || format.palette.size() > 256)) {
        throw PngError("a palette holds 1 to 256 colours");
    }
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    sink.write(kSignature, sizeof kSignature);
    std::uint8_t header[13];
    putBigEndian(header, static_cast<std::uint32_t>(format.width));
    putBigEndian(header + 4, static_cast<std::uint32_t>(format.height));
    header[8] = 8;
    header[9] = format.colour == PngColour::Gray ? 0 : format.colour == PngColour::Rgb ? 2 : 3;
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filters
    header[12] = 0;  // not interlaced
    writeChunk(sink, "IHDR", header, sizeof header);
    if (format.colour == PngColour::Palette) {
        std::vector<std::uint8_t> colours;
        for (const std::uint32_t c : format.palette) {
            colours.push_back(static_cast<std::uint8_t>(c >> 16));
            colours.push_back(static_cast<std::uint8_t>(c >> 8));
            colours.push_back(static_cast<std::uint8_t>(c));
        }
        writeChunk(sink, "PLTE", colours.data(), colours.size());
    }

    const std::size_t rowBytes = static_cast<std::size_t>(format.width) * pngChannels(format.colour) + 1;
    const int stripRows = static_cast<int>(std::clamp<std::size_t>(kStripBytes / rowBytes, 1, 1 << 16));
    // Enough strips under way to keep the helpers busy, as the other
    // pictures written at the same time take their share.
    const std::size_t inFlight = pool.size() / 2 + 2;
    BufferStore buffers;
    std::deque<std::future<Strip>> pending;
    uLong adler = 1;
    bool first = true;
    auto writeOldest = [&] {
        Strip strip = pending.front().get();
        pending.pop_front();
        if (first) {
            // The zlib header: deflate, 32 KiB window, fastest level.
            static constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};
            writeChunk(sink, "IDAT", kZlibHeader, sizeof kZlibHeader);
            first = false;
        }
        adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.rawBytes));
        writeChunk(sink, "IDAT", strip.deflated.data(), strip.deflated.size());
        buffers.give(std::move(strip.deflated));
    };
    try {
        int readyRows = ready ? 0 : format.height;
        for (int y = 0; y < format.height; y += stripRows) {
            const int last = std::min(format.height, y + stripRows);
            if (last > readyRows) {
                readyRows = ready(last, false);
            }
            if (last > readyRows) {
                // Out with what is made before waiting for more rows.
                while (!pending.empty()) {
                    writeOldest();
                }
                readyRows = ready(last, true);
            }
            pending.push_back(
                pool.submit([&format, &rows, &buffers, y, last] { return makeStrip(format, rows, y, last, buffers); }));
            if (pending.size() >= inFlight) {
                writeOldest();
            }
            if (poll) {
                poll();
            }
        }
        while (!pending.empty()) {
            writeOldest();
        }
    } catch (...) {
        // The tasks still queued refer to this call's arguments.
        for (auto& p : pending) {
            p.wait();
        }
        throw;
    }
    std::uint8_t check[4];
    putBigEndian(check, static_cast<std::uint32_t>(adler));
    writeChunk(sink, "IDAT", check, sizeof check);
    writeChunk(sink, "IEND", nullptr, 0);
}

}  // namespace ovra::job
