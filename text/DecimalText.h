#pragma once
// Decimal numbers in text (a configuration attribute, the command line),
// read and written without the C locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace ovra::text {

// Leading white space, an optional sign, then the digits up to the first
// non-digit. No digits read as 0; values beyond 32 bits as the nearest limit.
std::int32_t readDecimalInt32(std::u16string_view text);

// Leading white space, an optional sign, digits with an optional decimal
// point and exponent, up to the first character that does not fit. No digits
// read as 0.0; too large a magnitude as an infinity, too small as zero.
double readDecimalDouble(std::u16string_view text);

// A minus sign for negative values, no leading zeros, no padding.
std::u16string writeDecimalInt32(std::int32_t value);

}  // namespace ovra::text
