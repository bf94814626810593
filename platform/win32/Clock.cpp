/*
 * Gives the current local time as calendar fields, turning years since 1900 and months from 0 into
 * ordinary numbers.
 */
#include "platform/Clock.h"

#include <time.h>

namespace ovra::platform {

LocalTime localTime() {
    const __time64_t now = ::_time64(nullptr);
    tm local{};
    ::_localtime64_s(&local, &now);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

}  // namespace ovra::platform
