// cTimestamp against the clock, in time zones given as POSIX TZ rules, so
// that no zone database is needed and the local offset is known.

#include "diagnostics/Timestamp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "tests/support/TestEnvironment.h"

namespace ovra {
namespace {

// Local time is UTC plus `offset` seconds in the zone "LOC" with that offset.
std::string zoneWithOffset(long offset) {
    // TZ counts the other way round: "LOC+1" is one hour behind UTC.
    const long west = -offset;
    const long magnitude = west < 0 ? -west : west;
    char rule[32];
    // 19800 seconds east gives west = -19800 and magnitude 19800, so the rule is "LOC-05:30:00":
    // 19800 / 3600 = 5, 330 % 60 = 30, 19800 % 60 = 0. The sign is printed apart from the
    // magnitude, so the divisions never see a negative number.
    std::snprintf(rule, sizeof rule, "LOC%c%02ld:%02ld:%02ld", west < 0 ? '-' : '+', magnitude / 3600,
                  magnitude / 60 % 60, magnitude % 60);
    return rule;
}

// Puts a TZ rule in force for the life of the object. tzset() is called after each change of the
// variable, so that the C library's local time follows it.
class ScopedZone {
public:
    explicit ScopedZone(const std::string& rule) : m_Tz(std::in_place, "TZ", rule) { ::tzset(); }
    ~ScopedZone() {
        // The override must end before tzset() reads TZ again. Left to the member's own
        // destructor, it would end only after this body, and the C library would keep the test's
        // zone.
        m_Tz.reset();
        ::tzset();
    }

private:
    std::optional<test::ScopedEnv> m_Tz;
};

// Every text that strftime gives for the UTC times from..to moved by `offset`.
std::set<std::string> formatsBetween(std::time_t from, std::time_t to, long offset, const std::string& format) {
    std::set<std::string> texts;
    // Both ends are included, since a call made between two clock readings may have seen either
    // second or one in between.
    for (std::time_t t = from; t <= to; ++t) {
        // The offset is added by hand and the result broken down as UTC, so the expected text
        // doesn't depend on the TZ setting that the tested code goes through.
        const std::time_t shifted = t + offset;
        std::tm utc{};
        gmtime_r(&shifted, &utc);
        char text[128];
        std::strftime(text, sizeof text, format.c_str(), &utc);
        texts.insert(text);
    }
    return texts;
}

struct ZoneCase {
    const char* name;
    long offset;  // seconds east of UTC
};
void PrintTo(const ZoneCase& c, std::ostream* out) { *out << c.name; }

class TimestampZoneTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(TimestampZoneTest, FormatsTheLocalDateAndTimeWithTheSeparatorsGiven) {
    const long offset = GetParam().offset;
    ScopedZone zone(zoneWithOffset(offset));
    // Pairs a call with the strftime format that must give the same text, separators written out.
    struct Call {
        std::function<const char*(cTimestamp&)> format;
        std::string strftimeFormat;
    };
    const Call calls[] = {
        {[](cTimestamp& s) { return s.getDateTime("/", ":"); }, "%Y/%m/%d_%H:%M:%S"},
        {[](cTimestamp& s) { return s.getDateTime("-", ""); }, "%Y-%m-%d_%H%M%S"},
        {[](cTimestamp& s) { return s.getDateTime("", "h"); }, "%Y%m%d_%Hh%Mh%S"},
        {[](cTimestamp& s) { return s.getDate("/"); }, "%Y/%m/%d"},
        {[](cTimestamp& s) { return s.getDate(" - "); }, "%Y - %m - %d"},
        {[](cTimestamp& s) { return s.getDate(""); }, "%Y%m%d"},
        {[](cTimestamp& s) { return s.getTime(":"); }, "%H:%M:%S"},
        {[](cTimestamp& s) { return s.getTime(""); }, "%H%M%S"},
        {[](cTimestamp& s) { return s.getTime("::"); }, "%H::%M::%S"},
    };
    // One object serves all the calls, so a text left over from a longer format would show up in a
    // shorter one that follows.
    cTimestamp stamp;
    for (const Call& call : calls) {
        const std::time_t before = std::time(nullptr);
        // Copied into a string at once, because the next call on the same object writes over the
        // returned buffer.
        const std::string text = call.format(stamp);
        const std::time_t after = std::time(nullptr);
        EXPECT_TRUE(formatsBetween(before, after, offset, call.strftimeFormat).count(text))
            << call.strftimeFormat << " gave \"" << text << "\"";
    }
}

// Covers no offset, an offset east with a half hour in it, and one west, so both signs of the TZ
// rule are used.
INSTANTIATE_TEST_SUITE_P(Zones, TimestampZoneTest,
                         ::testing::Values(ZoneCase{"Utc", 0}, ZoneCase{"FiveThirtyEast", 5 * 3600 + 1800},
                                           ZoneCase{"ElevenWest", -11 * 3600}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimestampTest, PadsEveryFieldButTheYearToTwoDigits) {
    // A zone in which it is now 09:05:07 local time.
    const std::time_t now = std::time(nullptr);
    // 09:05:07 is 32707 seconds after midnight. Taking away the seconds of the current UTC day
    // leaves an offset between -53692 and 32707, less than a day either way.
    const long wanted = 9 * 3600 + 5 * 60 + 7;
    const long offset = wanted - static_cast<long>(now % 86400);
    ScopedZone zone(zoneWithOffset(offset));

    cTimestamp stamp;
    const std::string text = stamp.getDateTime("/", ":");
    const std::time_t after = std::time(nullptr);
    EXPECT_TRUE(formatsBetween(now, after, offset, "%Y/%m/%d_%H:%M:%S").count(text)) << text;
    // Ten characters of date, the underscore and eight of time make 19; a field without its
    // leading zero would make the text shorter.
    ASSERT_EQ(text.size(), 19u) << text;
    // The time starts at index 11. Its seconds are left out because the clock runs on: from :07
    // there are 52 seconds before the minute changes and this comparison would fail.
    EXPECT_EQ(text.substr(11, 6), "09:05:") << text;
    EXPECT_EQ(std::string(stamp.getTime(":")).substr(0, 6), "09:05:");
}

TEST(TimestampTest, ReturnsItsOwnTextUntilTheNextCall) {
    ScopedZone zone("UTC0");
    cTimestamp first;
    cTimestamp second;
    const char* date = first.getDate("/");
    const std::string dateText = date;
    const char* other = second.getTime(":");
    // Both sides are const char*, so EXPECT_EQ and EXPECT_NE compare addresses here, not
    // characters. The texts are compared only where one side is a std::string.
    EXPECT_NE(other, date);
    EXPECT_EQ(std::string(date), dateText) << "another object's call changed the text";
    EXPECT_EQ(first.getTime(":"), date) << "every call returns the same buffer of its object";
    // The pointer kept from getDate now shows the time: eight characters as in "12:34:56", where
    // the date had ten.
    EXPECT_EQ(std::strlen(date), 8u);
}

TEST(TimestampTest, NeverWritesMoreThan31Characters) {
    ScopedZone zone("UTC0");
    cTimestamp stamp;
    // With separators of ten characters the full text would be 55 long. The first 31 are year,
    // separator, month, separator, day, underscore and hour (4 + 10 + 2 + 10 + 2 + 1 + 2), so the
    // cut falls right after the hour.
    const std::string dateSep(10, '-');
    const std::string timeSep(10, ':');
    const std::time_t before = std::time(nullptr);
    const std::string text = stamp.getDateTime(dateSep.c_str(), timeSep.c_str());
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(text.size(), 31u);
    // The cut text must be the beginning of the full text for one of the seconds the call may have
    // seen.
    bool isPrefix = false;
    for (const std::string& full : formatsBetween(before, after, 0, "%Y" + dateSep + "%m" + dateSep + "%d_%H" +
                                                                        timeSep + "%M" + timeSep + "%S")) {
        isPrefix = isPrefix || full.compare(0, 31, text) == 0;
    }
    EXPECT_TRUE(isPrefix) << text;
}

}  // namespace
}  // namespace ovra
