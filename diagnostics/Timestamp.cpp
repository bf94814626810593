/*
 * Formats the local time into the object's one buffer, which every method overwrites and returns,
 * so a later call also changes the text behind an earlier pointer.
 */
#include "diagnostics/Timestamp.h"

#include <cstdio>

#include "platform/Clock.h"

namespace ovra {

const char* cTimestamp::getDate(const char* separator) {
    const platform::LocalTime t = platform::localTime();
    // The width pads but never cuts: month 3 becomes 03.
    std::snprintf(m_Text, sizeof m_Text, "%02d%s%02d%s%02d", t.year, separator, t.month, separator,
                  t.day);
    return m_Text;
}

const char* cTimestamp::getTime(const char* separator) {
    const platform::LocalTime t = platform::localTime();
    std::snprintf(m_Text, sizeof m_Text, "%02d%s%02d%s%02d", t.hour, separator, t.minute, separator, t.second);
    return m_Text;
}

const char* cTimestamp::getDateTime(const char* dateSeparator, const char* timeSeparator) {
    // One clock reading serves both halves, so date and time cannot fall on different sides of
    // midnight.
    const platform::LocalTime t = platform::localTime();
    // snprintf cuts a text that would not fit at 31 characters.
    std::snprintf(m_Text, sizeof m_Text, "%02d%s%02d%s%02d_%02d%s%02d%s%02d", t.year, dateSeparator,
                  t.month, dateSeparator, t.day, t.hour, timeSeparator, t.minute, timeSeparator,
                  t.second);
    return m_Text;
}

}  // namespace ovra
