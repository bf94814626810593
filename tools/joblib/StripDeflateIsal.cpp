// The strips deflated by ISA-L's igzip at level 1: on the pictures' rows
// level 0 was barely faster (5 %) and left them 20 to 40 % larger.

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <limits>

#include "tools/joblib/Scratch.h"
#include "tools/joblib/StripDeflate.h"

namespace ovra::job {

namespace {

// What each lent buffer is for (Scratch.h).
struct StripDeflater;

// A stream and the working memory its level needs: together some 360 KB,
// lent from strip to strip rather than taken and given back each time.
struct Deflater {
    isal_zstream stream{};
    std::vector<std::uint8_t> levelBuffer = std::vector<std::uint8_t>(ISAL_DEF_LVL1_DEFAULT);
};

}  // namespace

bool deflateStrip(std::span<const std::uint8_t> raw, bool last, std::vector<std::uint8_t>& out) {
    if (raw.size() > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    const Scratch<StripDeflater, Deflater> deflater;
    isal_zstream& s = deflater->stream;
    isal_deflate_init(&s);
    s.level = 1;
    s.level_buf = deflater->levelBuffer.data();
    s.level_buf_size = static_cast<std::uint32_t>(deflater->levelBuffer.size());
    s.gzip_flag = IGZIP_DEFLATE;
    s.end_of_stream = last ? 1 : 0;
    s.flush = last ? NO_FLUSH : FULL_FLUSH;
    // igzip only reads its input, through a pointer it declares writable.
    s.next_in = const_cast<std::uint8_t*>(raw.data());
    s.avail_in = static_cast<std::uint32_t>(raw.size());

    // The pictures' rows shrink to a fifth or less; rows of noise come out
    // about as long as they went in, or a little longer, and the output
    // grows for them until the strip has ended.
    out.resize(raw.size() / 2 + 1024);
    std::size_t written = 0;
    for (;;) {
        const std::size_t room = std::min<std::size_t>(out.size() - written, std::numeric_limits<std::uint32_t>::max());
        s.next_out = out.data() + written;
        s.avail_out = static_cast<std::uint32_t>(room);
        if (isal_deflate(&s) != COMP_OK) {
            return false;
        }
        written += room - s.avail_out;
        const bool ended = last ? s.internal_state.state == ZSTATE_END
                                : s.avail_in == 0 && s.internal_state.state == ZSTATE_NEW_HDR;
        if (ended) {
            break;
        }
        if (s.avail_out > 0) {
            // Room left and the strip not ended: the engine cannot go on.
            return false;
        }
        out.resize(out.size() + out.size() / 2);
    }
    out.resize(written);
    return true;
}

std::uint32_t adlerOf(std::span<const std::uint8_t> raw) { return isal_adler32(1, raw.data(), raw.size()); }

}  // namespace ovra::job
