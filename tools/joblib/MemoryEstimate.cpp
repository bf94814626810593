/*
 * Sums the byte counts of a job's memory items and converts sizes to and from text. The breakdown
 * takes its total and every figure from the same formatter, which rounds and counts in powers of
 * 1000. Reading is stricter and finer: it refuses malformed text and lets a bare prefix count in
 * powers of 1024, so a size printed and read back may differ.
 */
#include "tools/joblib/MemoryEstimate.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace ovra::job {

std::uint64_t MemoryEstimate::total() const {
    std::uint64_t sum = 0;
    for (const MemoryItem& item : items) {
        // Compares with the room left before adding, so an overflowing sum sticks at the maximum
        // instead of wrapping to a small total.
        sum = item.bytes > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                          : sum + item.bytes;
    }
    return sum;
}

std::string MemoryEstimate::describe() const {
    std::string text = sizeText(total()) + " (";
    bool first = true;
    for (const MemoryItem& item : items) {
        if (item.bytes == 0) {
            continue;
        }
        text += (first ? "" : ", ") + item.what + " " + sizeText(item.bytes);
        first = false;
    }
    return text + ")";
}

std::optional<std::uint64_t> parseSize(const std::string& text) {
    std::size_t at = 0;
    // A sign or leading space stops the scan at once and is refused below.
    while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.')) {
        ++at;
    }
    if (at == 0) {
        return std::nullopt;
    }
    char* end = nullptr;
    const std::string number = text.substr(0, at);
    const double value = std::strtod(number.c_str(), &end);
    // strtod must use up the whole run: "1.2.3" stops at the second dot, and "." converts nothing.
    if (end != number.c_str() + number.size() || !(value >= 0)) {
        return std::nullopt;
    }
    std::string unit;
    for (std::size_t i = at; i < text.size(); ++i) {
        unit += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
    if (unit.size() == 3 && unit[1] == 'I' && unit[2] == 'B') {
        unit = unit.substr(0, 1);  // KiB, MiB, ... as K, M
    }
    double factor = 1;
    const std::string prefixes = "KMGT";
    if (unit.empty() || unit == "B") {
        factor = 1;
    } else if (const auto p = prefixes.find(unit[0]);
               p != std::string::npos && (unit.size() == 1 || unit == unit.substr(0, 1) + "B")) {
        // "2K" gives 2 * 1024 = 2048, "2KB" 2 * 1000 = 2000.
        factor = std::pow(unit.size() == 1 ? 1024.0 : 1000.0, static_cast<double>(p + 1));
    } else {
        return std::nullopt;
    }
    const double bytes = value * factor;
    // Stays below 2^64, about 1.845e19, as the cast needs.
    if (bytes >= 1.8e19) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(bytes);
}

std::string sizeText(std::uint64_t bytes) {
    const char* units[] = {"kB", "MB", "GB", "TB", "PB"};
    if (bytes < 1000) {
        return std::to_string(bytes) + " bytes";
    }
    double value = static_cast<double>(bytes);
    // At least 1000 here, so the loop runs and leaves a valid index.
    int unit = -1;
    while (value >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

}  // namespace ovra::job
