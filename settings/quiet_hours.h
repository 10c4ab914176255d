// Quiet hours: a schedule that switches quiet mode on at a local time of day, on chosen days, and
// off again at another. What the keys mean, and the boundaries they make in the device's calendar.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/calendar.h"
#include "host/plist.h"

namespace orvessa::settings {

namespace key {
inline constexpr std::string_view quietHours = "quietHours";            // bool: the schedule is on
inline constexpr std::string_view quietHoursStart = "quietHoursStart";  // int: minutes after local midnight
inline constexpr std::string_view quietHoursEnd = "quietHoursEnd";      // int: minutes after local midnight
inline constexpr std::string_view quietHoursDays = "quietHoursDays";    // int: Sunday bit 0 ... Saturday bit 6
// int, written by the tweak: the boundary (seconds since 1970 UTC) whose state it last applied.
inline constexpr std::string_view quietHoursApplied = "quietHoursApplied";
}  // namespace key

inline constexpr int kMinutesPerDay = 24 * 60;
inline constexpr int kEveryDay = 0x7f;

using host::calendar::Instant;

// The schedule as the settings file holds it. A value that is absent, not an integer or out of
// range leaves its field empty; the schedule is then off (never a guess at what was meant).
struct QuietHours {
  bool on = false;
  std::optional<int> start, end;  // minutes after local midnight, 0 ... 1439
  // Days on which a period starts; an absent key means every day, an odd value none.
  std::optional<int> days = kEveryDay;
  std::optional<int64_t> applied;

  // On, with a start and an end that differ, on at least one day.
  bool active() const;
  // Takes one entry of the settings file when it is one of the schedule's keys (the first of a
  // name counts, as a lookup finds it); false for any other key.
  bool take(std::string_view name, host::plist::ValueRef value);

 private:
  uint8_t taken_ = 0;
};

QuietHours readQuietHours(const host::plist::Dictionary& settings);

// A period starts on a chosen local date at `start` and ends at the next `end` (the next day's
// when `end` comes before `start`). Each time of day is found as host::calendar::instantAt finds it.
// A period the clock leaves no time for (02:30-03:00 on the day the clock skips that hour) is none.
bool inQuietPeriod(const QuietHours& schedule, Instant at);
// The first boundary (a start or an end) strictly after `after`; nothing when the schedule is off.
std::optional<Instant> nextBoundary(const QuietHours& schedule, Instant after);
// The latest boundary at or before `at`; nothing when the schedule is off.
std::optional<Instant> lastBoundary(const QuietHours& schedule, Instant at);
// The first end of a period strictly after `after`: when the schedule will next turn quiet mode off.
std::optional<Instant> nextPeriodEnd(const QuietHours& schedule, Instant after);

// The first instant strictly after `after` at which the local clock shows `minuteOfDay`.
Instant nextOccurrence(Instant after, int minuteOfDay);

}  // namespace orvessa::settings
