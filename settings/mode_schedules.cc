/*
 * Merges several QuietHours schedules into one line of time: the earliest next boundary, the
 * latest past one, and the mode that holds. scheduledMode ranks the periods in force by their
 * start, and stateAtBoundary uses it to decide what a boundary sets, giving nothing when the
 * boundary would only end another mode's period.
 */
#include "settings/mode_schedules.h"

namespace orvessa::settings {

std::vector<ModeSchedule> activeSchedules(const SettingsSnapshot& s) {
  std::vector<ModeSchedule> schedules;
  // The default mode goes first, under an empty name, so it wins ties.
  if (s.quietHours.active()) schedules.push_back({{}, &s.quietHours});
  for (const SettingsSnapshot::NamedSchedule& named : s.modeSchedules)
    if (named.schedule.active()) schedules.push_back({named.mode, &named.schedule});
  return schedules;
}

std::optional<Instant> nextBoundary(const std::vector<ModeSchedule>& schedules, Instant after) {
  std::optional<Instant> next;
  for (const ModeSchedule& each : schedules)
    if (const std::optional<Instant> at = nextBoundary(*each.hours, after); at && (!next || *at < *next)) next = at;
  return next;
}

std::optional<Instant> lastBoundary(const std::vector<ModeSchedule>& schedules, Instant at) {
  std::optional<Instant> last;
  for (const ModeSchedule& each : schedules)
    if (const std::optional<Instant> b = lastBoundary(*each.hours, at); b && (!last || *b > *last)) last = b;
  return last;
}

std::optional<std::string_view> scheduledMode(const std::vector<ModeSchedule>& schedules, Instant at) {
  std::optional<std::string_view> mode;
  std::optional<Instant> began;
  for (const ModeSchedule& each : schedules) {
    if (!inQuietPeriod(*each.hours, at)) continue;
    // In a period, the latest boundary is its start.
    const std::optional<Instant> start = lastBoundary(*each.hours, at);
    // Only a strictly later start replaces the pick, so on equal starts the first listed keeps it.
    if (start && (!began || *start > *began)) {
      began = start;
      mode = each.mode;
    }
  }
  return mode;
}

std::optional<ScheduledState> stateAtBoundary(const std::vector<ModeSchedule>& schedules, Instant boundary, bool on,
                                              std::string_view current) {
  bool starts = false, endsCurrent = false;
  for (const ModeSchedule& each : schedules) {
    // Only schedules with a boundary exactly at this instant take part.
    if (lastBoundary(*each.hours, boundary) != boundary) continue;
    // Still in its period at its own boundary means the boundary is a start. Otherwise it is an
    // end: Work 09:00-17:00 at 17:00 is out of its period, so it can only end Work.
    if (inQuietPeriod(*each.hours, boundary))
      starts = true;
    else if (each.mode == current)
      endsCurrent = true;
  }
  // With Sleep on, Work's 17:00 end neither starts a period nor ends Sleep, so quiet mode is left
  // alone.
  if (on && !starts && !endsCurrent) return std::nullopt;
  const std::optional<std::string_view> mode = scheduledMode(schedules, boundary);
  return ScheduledState{mode.has_value(), mode.value_or(std::string_view())};
}

}  // namespace orvessa::settings
