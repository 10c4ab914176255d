// What a simulated device is, as its configuration file keeps it.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// What a simulated device is: its system version and which optional platform pieces it has.
struct DeviceConfig {
  std::string systemVersion = "8.4";
  bool hasStatusBar = true;    // the status-bar item service
  bool hasSimpleTimer = true;  // the timer class found by name
  bool hasActivator = true;    // the toggle-event service
  std::string hostId = "00000000-0000-0000-0000-000000000000";  // names the current-host store
  // The wall clock: its time zone (a name of the system's time-zone data), and the instant (seconds
  // since 1970 UTC) its clock shows when the simulator starts: Monday 2027-01-04 09:41 in its zone,
  // the time the status bar has always shown first. The default is that moment in UTC; whoever gives
  // a device another zone moves it with sameLocalTimeIn, so the clock still reads 09:41 there.
  std::string timeZone = "UTC";
  int64_t clockStart = kDefaultClockStart;
  static constexpr int64_t kDefaultClockStart = 1'799'055'660;
  // A clock starts in the years 1970 to 9999 of its zone, as `device date` takes them: these
  // bounds hold every such moment in every zone (UTC+14 to UTC-12). A configuration beyond them
  // is refused; every time shown then stays a date of four digits.
  static constexpr int64_t kEarliestClockStart = -14 * 3600;
  static constexpr int64_t kLatestClockStart = 253'402'300'799 + 12 * 3600;
  // Whether the platform's writers flush each file and its folder to the disk before and after the
  // rename. A temporary device dies with its run and has nothing to keep across a power cut, so it
  // skips the flushes; the rename stays, so every reader still sees a whole file.
  bool durableWrites = true;
};

}  // namespace sim
