// The device's time zones and wall clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Why `zone` is no time zone the system knows ("unknown time zone 'Europe/Berln'"); nothing when it
// is one.
std::optional<std::string> timeZoneProblem(std::string_view zone);
// Every name of the system's time-zone data, zones and their links ("Europe/Berlin", "UTC"), sorted.
std::vector<std::string> timeZoneNames();
// A local date and time, "2027-03-28T01:30" (seconds optional), as an instant in `zone`; a time the
// clock skips is taken as the first moment after the gap, one it shows twice as its first time.
// Nothing, with `problem`, for text that is no such date or an unknown zone.
std::optional<int64_t> localDateInstant(std::string_view text, std::string_view zone, std::string* problem = nullptr);
// An instant as the device shows it in `zone`: "Sun 2027-03-28 03:00 CEST"; and as its clock face
// (the status bar, the lock screen) shows it: "3:00". An unknown zone is taken as UTC.
std::string localDateText(double instant, std::string_view zone);
std::string localClockText(double instant, std::string_view zone);
// The instant whose local time in `toZone` is the local time of `instant` in `fromZone`: a device
// given another zone keeps the date and time its clock reads. A time the new zone skips is taken as
// the first moment after the gap; an unknown `toZone` changes nothing.
int64_t sameLocalTimeIn(int64_t instant, std::string_view fromZone, std::string_view toZone);
// The attached device's wall clock now: its clock start plus the run loop's clock.
double wallClockNow();

}  // namespace sim
