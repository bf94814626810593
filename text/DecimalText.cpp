#include "text/DecimalText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace ovra::text {

namespace {

bool isWhiteSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Skips white space and an optional sign; true when the sign was a minus.
bool skipToDigits(std::u16string_view text, std::size_t& at) {
    while (at < text.size() && isWhiteSpace(text[at])) {
        ++at;
    }
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        return text[at++] == u'-';
    }
    return false;
}

}  // namespace

std::int32_t readDecimalInt32(std::u16string_view text) {
    std::size_t at = 0;
    const bool negative = skipToDigits(text, at);
    // One past the largest magnitude is enough to tell every overflow apart,
    // and it is exactly the magnitude of the smallest value.
    constexpr std::int64_t kCap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        magnitude = std::min(magnitude * 10 + (text[at] - u'0'), kCap);
    }
    if (negative) {
        return static_cast<std::int32_t>(-magnitude);
    }
    return static_cast<std::int32_t>(std::min(magnitude, kCap - 1));
}

double readDecimalDouble(std::u16string_view text) {
    std::size_t at = 0;
    const bool negative = skipToDigits(text, at);

    // The numeric prefix as ASCII for from_chars, plus enough about its
    // magnitude to tell an overflow from an underflow.
    std::string number;
    std::size_t digits = 0;
    std::int64_t significantIntegerDigits = 0;
    std::int64_t fractionLeadingZeros = 0;
    bool seenNonZero = false;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        number += static_cast<char>(text[at]);
        ++digits;
        seenNonZero = seenNonZero || text[at] != u'0';
        significantIntegerDigits += seenNonZero ? 1 : 0;
    }
    if (at < text.size() && text[at] == u'.') {
        number += '.';
        for (++at; at < text.size() && isDigit(text[at]); ++at) {
            number += static_cast<char>(text[at]);
            ++digits;
            if (!seenNonZero && text[at] == u'0') {
                ++fractionLeadingZeros;
            }
            seenNonZero = seenNonZero || text[at] != u'0';
        }
    }
    if (digits == 0) {
        return 0.0;
    }
    std::int64_t exponent = 0;
    if (at < text.size() && (text[at] == u'e' || text[at] == u'E')) {
        // The exponent counts only when digits follow it ("1e" reads as 1).
        std::size_t exponentAt = at + 1;
        bool minus = false;
        if (exponentAt < text.size() && (text[exponentAt] == u'+' || text[exponentAt] == u'-')) {
            minus = text[exponentAt] == u'-';
            ++exponentAt;
        }
        if (exponentAt < text.size() && isDigit(text[exponentAt])) {
            number += minus ? "e-" : "e";
            for (; exponentAt < text.size() && isDigit(text[exponentAt]); ++exponentAt) {
                number += static_cast<char>(text[exponentAt]);
                exponent = std::min<std::int64_t>(exponent * 10 + (text[exponentAt] - u'0'), 1'000'000);
            }
            exponent = minus ? -exponent : exponent;
        }
    }

    double value = 0.0;
    const auto [end, failure] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    if (failure == std::errc::result_out_of_range) {
        const std::int64_t magnitude =
            significantIntegerDigits > 0 ? significantIntegerDigits + exponent : exponent - fractionLeadingZeros;
        value = magnitude > 0 ? HUGE_VAL : 0.0;
    }
    return negative ? -value : value;
}

std::u16string writeDecimalInt32(std::int32_t value) {
    char text[16];
    const auto [end, failure] = std::to_chars(text, text + sizeof text, value);
    (void)failure;  // every 32-bit value fits
    return std::u16string(text, end);
}

}  // namespace ovra::text
