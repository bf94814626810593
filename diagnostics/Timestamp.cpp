#include "diagnostics/Timestamp.h"

#include <cstdio>
#include <ctime>

namespace ovra {

namespace {

std::tm localNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

const char* cTimestamp::getDate(const char* separator) {
    const std::tm t = localNow();
    std::snprintf(m_Text, sizeof m_Text, "%02d%s%02d%s%02d", t.tm_year + 1900, separator, t.tm_mon + 1, separator,
                  t.tm_mday);
    return m_Text;
}

const char* cTimestamp::getTime(const char* separator) {
    const std::tm t = localNow();
    std::snprintf(m_Text, sizeof m_Text, "%02d%s%02d%s%02d", t.tm_hour, separator, t.tm_min, separator, t.tm_sec);
    return m_Text;
}

const char* cTimestamp::getDateTime(const char* dateSeparator, const char* timeSeparator) {
    const std::tm t = localNow();
    // snprintf cuts a text that would not fit at 31 characters.
    std::snprintf(m_Text, sizeof m_Text, "%02d%s%02d%s%02d_%02d%s%02d%s%02d", t.tm_year + 1900, dateSeparator,
                  t.tm_mon + 1, dateSeparator, t.tm_mday, t.tm_hour, timeSeparator, t.tm_min, timeSeparator,
                  t.tm_sec);
    return m_Text;
}

}  // namespace ovra
