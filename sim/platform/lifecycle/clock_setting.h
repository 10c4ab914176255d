// The user sets the device's clock or time zone while a process of it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// The user sets the clock of the device while a process of it runs, as a phone's settings do:
// setWallClock makes the wall clock read `instant` now; setTimeZone gives the device `zone`, the
// moment staying the same (its local time is read in the new zone). The run loop's clock goes on
// as it was, so timers armed in seconds fire when armed to. The device's file keeps the new clock,
// and the process's application object, when it has one, receives
// applicationSignificantTimeChange: (itself as the argument) when the main run loop is next served.
// Nothing changes, and the answer says why, for an unknown zone, a moment the clock cannot start
// from (DeviceConfig's bounds), or no process attached. Throws std::runtime_error, the clock
// unchanged, when the device's file cannot be written.
std::optional<std::string> setWallClock(int64_t instant);
std::optional<std::string> setTimeZone(std::string_view zone);

}  // namespace sim
