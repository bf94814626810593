#include "tools/joblib/Printable.h"

#include <cstdint>
#include <cstdio>

#include "platform/Paths.h"

namespace ovra::job {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to
// 4 bytes) and its code point; 0 when it is none (a stray continuation
// byte, a sequence cut short, an overlong form, a surrogate, past U+10FFFF).
int sequenceAt(std::string_view text, std::uint32_t& point) {
    const auto lead = static_cast<unsigned char>(text[0]);
    int length = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        least = 0x80;
        point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        least = 0x800;
        point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        least = 0x10000;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < static_cast<std::size_t>(length)) {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        point = (point << 6) | (next & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string printable(std::string_view text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::uint32_t point = 0;
        const int length = sequenceAt(text, point);
        const bool control = point < 0x20 || (point >= 0x7F && point < 0xA0);
        if (length > 0 && (!control || (keepLineBreaks && point == '\n'))) {
            out.append(text.substr(0, static_cast<std::size_t>(length)));
            text.remove_prefix(static_cast<std::size_t>(length));
            continue;
        }
        // The bytes of a control character, or one byte that is no UTF-8.
        const std::size_t bytes = length > 0 ? static_cast<std::size_t>(length) : 1;
        for (std::size_t i = 0; i < bytes; ++i) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i]));
            out += escaped;
        }
        text.remove_prefix(bytes);
    }
    return out;
}

std::string printablePath(const std::filesystem::path& path) { return printable(platform::utf8Of(path)); }

}  // namespace ovra::job
