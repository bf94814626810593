// The strips deflated by zlib at its fastest level, with a sync flush
// between strips.

#include <zlib.h>

#include <limits>

#include "tools/joblib/PngWriter.h"
#include "tools/joblib/Scratch.h"
#include "tools/joblib/StripDeflate.h"

namespace ovra::job {

namespace {

// What each lent buffer is for (Scratch.h).
struct StripDeflater;

// A compressor reset for every strip and lent to the next one: a new one
// each time would take and give back a third of a megabyte of memory per
// strip.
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

}  // namespace

bool deflateStrip(std::span<const std::uint8_t> raw, bool last, std::vector<std::uint8_t>& out) {
    if (raw.size() > std::numeric_limits<uInt>::max()) {
        return false;
    }
    const Scratch<StripDeflater, Compressor> compressor;
    z_stream& z = compressor->fresh();
    // deflateBound holds for a single call that finishes or flushes.
    out.resize(deflateBound(&z, static_cast<uLong>(raw.size())) + 16);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    return last ? result == Z_STREAM_END : result == Z_OK && z.avail_in == 0;
}

std::uint32_t adlerOf(std::span<const std::uint8_t> raw) {
    return static_cast<std::uint32_t>(adler32_z(1L, raw.data(), raw.size()));
}

}  // namespace ovra::job
