// Several schedules at once: the default mode's quiet hours and each named mode's own. Their
// boundaries make one line of time, and one stamp (quietHoursApplied) says how far along it the
// home screen has come.
//
// The rule where they meet: at each boundary the schedules decide, and the mode whose period began
// most recently wins (the first listed on a tie: the default mode, then the modes in the file's
// order); quiet mode goes off when no period holds. A mode switched by hand holds until the next
// boundary, as before, except that a period's end leaves alone a mode other than its own: a
// schedule ends only its own mode.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "settings/quiet_hours.h"
#include "settings/snapshot.h"

namespace orvessa::settings {

struct ModeSchedule {
  std::string_view mode;  // empty: the default mode
  const QuietHours* hours;
};

// The schedules that are on (QuietHours::active), the default mode's first. Valid while the
// snapshot is not reloaded.
std::vector<ModeSchedule> activeSchedules(const SettingsSnapshot& s);

std::optional<Instant> nextBoundary(const std::vector<ModeSchedule>& schedules, Instant after);
std::optional<Instant> lastBoundary(const std::vector<ModeSchedule>& schedules, Instant at);

// The mode the schedules hold at `at`: of those in a period, the one whose period began last.
// Nothing when none is in a period.
std::optional<std::string_view> scheduledMode(const std::vector<ModeSchedule>& schedules, Instant at);

struct ScheduledState {
  bool on;
  std::string_view mode;  // when on
};
// What the boundary at `boundary` sets, quiet mode being `on` in mode `current` just before it.
// Nothing when it leaves quiet mode alone: only periods end there, none of them the mode on's.
std::optional<ScheduledState> stateAtBoundary(const std::vector<ModeSchedule>& schedules, Instant boundary, bool on,
                                              std::string_view current);

}  // namespace orvessa::settings
