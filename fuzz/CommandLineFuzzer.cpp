// The parent identifier on the command line is any text: its reading must
// agree with an independent reading of the same rule, for every input.

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "jobcontrol/ProcessEntry.h"

namespace {

// Leading white space, one sign, digits; saturating at the 32-bit limits.
long long expectedValue(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    int sign = 1;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        sign = text[i] == '-' ? -1 : 1;
        ++i;
    }
    long long value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (value <= INT_MAX) {
            value = value * 10 + (text[i] - '0');
        }
        ++i;
    }
    value *= sign;
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));  // a command-line item ends at its zero
    if (ovra::parseProcessId(text.c_str()) != expectedValue(text)) {
        std::abort();
    }
    return 0;
}
