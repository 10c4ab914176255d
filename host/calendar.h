// The device's wall clock and calendar in its time zone (NSDate, NSCalendar with the system's
// time zone), for what happens at a local time of day.
#pragma once

#include <cstdint>

namespace host::calendar {

// An instant: seconds since 1970-01-01 00:00 UTC.
using Instant = double;

// [NSDate date]: now on the device's wall clock. It moves with the main run loop's clock, so a
// timer armed for `at - now()` seconds fires at `at`.
Instant now();

// An instant as the device's calendar names it in its time zone.
struct LocalTime {
  int64_t day = 0;        // the local date, as days since 1970-01-01
  int weekday = 0;        // of that date: 0 Sunday ... 6 Saturday
  int minuteOfDay = 0;    // 0 ... 1439, the seconds dropped
};
LocalTime localTime(Instant instant);

// The weekday of a local date (days since 1970-01-01): 0 Sunday ... 6 Saturday.
int weekdayOf(int64_t day);

// The instant the local date `day` shows `minuteOfDay` (0 ... 1439). Where the clock skips that
// time (spring forward), the first moment after the gap; where it shows it twice (fall back), the
// first time.
Instant instantAt(int64_t day, int minuteOfDay);

}  // namespace host::calendar
