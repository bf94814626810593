#pragma once
// The local date and time, as the user's time zone has it.

namespace ovra::platform {

struct LocalTime {
    int year;    // e.g. 2026
    int month;   // 1 to 12
    int day;     // 1 to 31
    int hour;    // 0 to 23
    int minute;  // 0 to 59
    int second;  // 0 to 60
};

// Reads the clock now.
LocalTime localTime();

}  // namespace ovra::platform
