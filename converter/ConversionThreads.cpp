/*
 * Settles the thread count from an environment setting, falling back to the processor count when
 * that setting does not parse.
 */
#include "converter/ConversionThreads.h"

#include <algorithm>
#include <charconv>

#include "platform/Environment.h"
#include "platform/Process.h"

namespace ovra {

int conversionThreadCount(const std::optional<std::string>& setting, unsigned processors) {
    if (setting) {
        int count = 0;
        const char* begin = setting->data();
        const char* end = begin + setting->size();
        const auto [stop, error] = std::from_chars(begin, end, count);
        // The number must fill the whole text: "8x" stops early, and "" or "99999999999" reports
        // an error, so each falls through.
        if (error == std::errc() && stop == end && begin != end && *begin != '-' && 1 <= count &&
            count <= kMostConversionThreads) {
            return count;
        }
    }
    // A processor count of 0 still gives 1; 12 gives 8.
    return static_cast<int>(std::clamp<unsigned>(processors, 1, kDefaultMostConversionThreads));
}

int conversionThreads() {
    return conversionThreadCount(platform::environmentVariable("OVRACONV_THREADS"), platform::usableProcessorCount());
}

}  // namespace ovra
