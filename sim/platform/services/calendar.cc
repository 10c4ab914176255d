// The device's wall clock and calendar. Time zones come from the system's time-zone data
// (/usr/share/zoneinfo) through the distribution's date library (libhowardhinnant-date-dev, built
// to read the system's data): the process's own zone (TZ, tzset) is never touched, since one OS
// process may run devices in different zones.
#include <date/date.h>
#include <date/tz.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "host/calendar.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/device_config.h"
#include "sim/platform/process/run_loop.h"
#include "sim/platform/services/device_clock.h"

namespace sim {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using SysSeconds = date::sys_time<seconds>;
using LocalSeconds = date::local_time<seconds>;

// The zone by name; null for a name the data does not hold. The last one found is kept: the
// device's own zone is asked for on every step, and the data's zones live as long as the process.
const date::time_zone* zoneNamed(std::string_view name) {
  thread_local std::string lastName;
  thread_local const date::time_zone* last = nullptr;
  if (last && name == lastName) return last;
  try {
    const date::time_zone* zone = date::locate_zone(std::string(name));
    lastName = name;
    last = zone;
    return zone;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The attached device's zone; UTC when it names none the data holds (a device made elsewhere).
const date::time_zone* deviceZone() {
  const date::time_zone* zone = attached() ? zoneNamed(deviceConfig().timeZone) : nullptr;
  return zone ? zone : zoneNamed("UTC");
}

SysSeconds toSeconds(double instant) {
  if (!std::isfinite(instant)) instant = 0;
  // Whatever is asked, a time the calendar can show: a device's clock stays within these bounds
  // (its start is checked, the virtual clock goes 36,500 days at most), and any other instant,
  // beyond them, is shown as the nearest. The library's years end at 32767.
  constexpr double kShownFrom = DeviceConfig::kEarliestClockStart - 86'400.0;
  constexpr double kShownTo = DeviceConfig::kLatestClockStart + 200 * 366 * 86'400.0;
  instant = std::clamp(instant, kShownFrom, kShownTo);
  return SysSeconds(seconds(static_cast<int64_t>(std::floor(instant))));
}

// A local time as an instant: in a gap, the first moment after it (the gap's end, which is where
// the earlier offset's reading of the time has moved on to); when shown twice, the first time.
SysSeconds instantOf(const date::time_zone* zone, LocalSeconds local) {
  const date::local_info info = zone->get_info(local);
  switch (info.result) {
    case date::local_info::unique:
      return SysSeconds((local - info.first.offset).time_since_epoch());
    case date::local_info::ambiguous:
      return SysSeconds((local - info.first.offset).time_since_epoch());
    default:  // nonexistent: the gap ends when the second period begins
      return std::chrono::time_point_cast<seconds>(info.second.begin);
  }
}

// The instant as the device's clock reads it in the zone (UTC for a name the data does not hold):
// every time the simulator shows comes through here.
date::zoned_time<seconds> asShown(double instant, std::string_view zoneName) {
  const date::time_zone* zone = zoneNamed(zoneName);
  return {zone ? zone : zoneNamed("UTC"), toSeconds(instant)};
}

}  // namespace

// Whether the system's data holds a zone file of that name, found without loading the data: the
// library lists the whole folder of zones on its first use, which costs a short-lived process
// (the settings pane, the switch) more than all of its own work. A name that is not a plain path
// below the folder, or whose file is not zone data, is left to the library to judge.
static bool zoneFileThere(std::string_view zone) {
  if (zone.empty() || zone.size() > 255 || zone.front() == '/' || zone.back() == '/') return false;
  for (char c : zone)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '_' && c != '-' && c != '+') return false;
  const std::string path = "/usr/share/zoneinfo/" + std::string(zone);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  char magic[4] = {};
  const bool zoneData = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::read(fd, magic, sizeof magic) == 4 &&
                        std::string_view(magic, 4) == "TZif";
  ::close(fd);
  return zoneData;
}

std::optional<std::string> timeZoneProblem(std::string_view zone) {
  if (zoneFileThere(zone) || zoneNamed(zone)) return std::nullopt;
  return "unknown time zone '" + std::string(zone) + "' (a name of the system's time-zone data: UTC, Europe/Berlin, America/New_York)";
}

std::vector<std::string> timeZoneNames() {
  std::vector<std::string> names;
  try {
    // Built to read the system's own data, the library lists every name there, links among them.
    for (const date::time_zone& zone : date::get_tzdb().zones) names.emplace_back(zone.name());
  } catch (const std::exception&) {
    return {};  // no data on this machine: nothing to offer
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<int64_t> localDateInstant(std::string_view text, std::string_view zoneName, std::string* problem) {
  const date::time_zone* zone = zoneNamed(zoneName);
  if (!zone) {
    if (problem) *problem = *timeZoneProblem(zoneName);
    return std::nullopt;
  }
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int used = 0;
  const std::string copy(text);
  const int got = std::sscanf(copy.c_str(), "%4d-%2u-%2uT%2u:%2u%n", &year, &month, &day, &hour, &minute, &used);
  bool fits = got == 5;
  if (fits && static_cast<size_t>(used) < copy.size()) {
    int more = 0;
    fits = std::sscanf(copy.c_str() + used, ":%2u%n", &second, &more) == 1 && static_cast<size_t>(used + more) == copy.size();
  }
  const date::year_month_day date{date::year(year), date::month(month), date::day(day)};
  if (!fits || !date.ok() || year < 1970 || year > 9999 || hour > 23 || minute > 59 || second > 59) {
    if (problem) *problem = "not a date: '" + copy + "' (say 2027-03-28T01:30, the device's local time)";
    return std::nullopt;
  }
  const LocalSeconds local = date::local_days(date) + std::chrono::hours(hour) + minutes(minute) + seconds(second);
  return instantOf(zone, local).time_since_epoch().count();
}

std::string localDateText(double instant, std::string_view zoneName) { return date::format("%a %F %R %Z", asShown(instant, zoneName)); }

std::string localClockText(double instant, std::string_view zoneName) {
  // The phone's own face: no leading zero on the hour.
  const auto local = asShown(instant, zoneName).get_local_time();
  const auto minute = std::chrono::duration_cast<minutes>(local - date::floor<date::days>(local)).count();
  return std::to_string(minute / 60) + (minute % 60 < 10 ? ":0" : ":") + std::to_string(minute % 60);
}

int64_t sameLocalTimeIn(int64_t instant, std::string_view fromZone, std::string_view toZone) {
  const date::time_zone* to = zoneNamed(toZone);
  if (!to) return instant;
  return instantOf(to, asShown(static_cast<double>(instant), fromZone).get_local_time()).time_since_epoch().count();
}

double wallClockNow() { return static_cast<double>(attached() ? deviceConfig().clockStart : DeviceConfig::kDefaultClockStart) + loop::now(); }

}  // namespace sim

namespace host::calendar {

Instant now() { return sim::wallClockNow(); }

LocalTime localTime(Instant instant) {
  const date::time_zone* zone = sim::deviceZone();
  const auto local = zone->to_local(sim::toSeconds(instant));
  const date::local_days day = date::floor<date::days>(local);
  LocalTime out;
  out.day = day.time_since_epoch().count();
  out.weekday = static_cast<int>(date::weekday(day).c_encoding());
  out.minuteOfDay = static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(local - day).count());
  return out;
}

int weekdayOf(int64_t day) { return static_cast<int>(date::weekday(date::local_days(date::days(day))).c_encoding()); }

Instant instantAt(int64_t day, int minuteOfDay) {
  const sim::LocalSeconds local = date::local_days(date::days(day)) + std::chrono::minutes(minuteOfDay);
  return static_cast<Instant>(sim::instantOf(sim::deviceZone(), local).time_since_epoch().count());
}

}  // namespace host::calendar
