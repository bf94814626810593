/*
 * Writes JSON text into a string stream as the calls come, with no tree kept in memory. Each
 * opening call pushes a flag onto m_First and each closing call pops it; item() reads the top flag
 * to choose the separator and the stack's depth to indent. Openings and closings must therefore
 * pair up, innermost first.
 */
#include "tools/jobcore/Json.h"

#include <cmath>
#include <cstdio>

namespace ovra::job {

std::string JsonWriter::quote(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        // A plain char may be signed: a UTF-8 byte such as 0xC3 would then be negative and pass
        // the test for control characters below.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

void JsonWriter::item(std::string_view key) {
    // Nothing is open at the top level, so the outermost value gets no line break or indent. With
    // two levels open, a second item is preceded by a comma, a line break and four spaces.
    if (!m_First.empty()) {
        m_Out << (m_First.back() ? "\n" : ",\n");
        m_First.back() = false;
        m_Out << std::string(2 * m_First.size(), ' ');
    }
    if (!key.empty()) {
        m_Out << quote(key) << ": ";
    }
}

JsonWriter& JsonWriter::beginObject(std::string_view key) {
    item(key);
    m_Out << "{";
    m_First.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    // A closing call needs an open level, as back() on an empty vector is undefined. A level that
    // got no item closes on the same line, as {}.
    const bool empty = m_First.back();
    m_First.pop_back();
    if (!empty) {
        m_Out << "\n" << std::string(2 * m_First.size(), ' ');
    }
    m_Out << "}";
    return *this;
}

JsonWriter& JsonWriter::beginArray(std::string_view key) {
    item(key);
    m_Out << "[";
    m_First.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    const bool empty = m_First.back();
    m_First.pop_back();
    if (!empty) {
        m_Out << "\n" << std::string(2 * m_First.size(), ' ');
    }
    m_Out << "]";
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view key, std::string_view text) {
    item(key);
    m_Out << quote(text);
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view key, std::int64_t number) {
    item(key);
    m_Out << number;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view key, std::uint64_t number) {
    item(key);
    m_Out << number;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view key, double number) {
    item(key);
    // JSON has no form for infinity or NaN.
    if (std::isfinite(number)) {
        char text[32];
        // Six significant digits are kept: 1234567.0 is written as 1.23457e+06.
        std::snprintf(text, sizeof text, "%.6g", number);
        m_Out << text;
    } else {
        m_Out << "null";
    }
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view key, bool flag) {
    item(key);
    m_Out << (flag ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::null(std::string_view key) {
    item(key);
    m_Out << "null";
    return *this;
}

}  // namespace ovra::job
