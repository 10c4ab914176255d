#include "Packages/VeskFlipswitch/switch_title.h"

#include <cstdio>
#include <optional>

#include "host/calendar.h"
#include "Packages/VeskFlipswitch/count_down_texts.h"
#include "Packages/VeskFlipswitch/switch_cache.h"
#include "Packages/VeskFlipswitch/switch_state.h"
#include "settings/modes.h"
#include "settings/quiet_hours.h"
#include "settings/settings_file.h"

namespace orvessa::vesk {

std::string switchTitle() {
  const std::optional<host::plist::Dictionary> file = settings::readSettings();
  // With modes defined the title names the mode on ("Sleep until 07:00"); without, it reads as it
  // always has.
  if (file && settings::definesModes(*file)) {
    const std::optional<std::string> text = settings::modeStatusText(*file, host::calendar::now(), cache().countDownEnds);
    return text ? *text : std::string(kTitle);
  }
  // Without the schedule switched on the title is the plain one, during a count-down too.
  if (!file || !file->boolValue(settings::key::quietHours) || !file->boolValue(settings::key::isOrvessaActive))
    return std::string(kTitle);
  const settings::QuietHours schedule = settings::readQuietHours(*file);
  const host::calendar::Instant now = host::calendar::now();
  std::optional<host::calendar::Instant> ends = settings::nextPeriodEnd(schedule, now);
  const std::optional<double>& countDown = cache().countDownEnds;
  if (countDown && *countDown > now && (!ends || *countDown < *ends)) ends = countDown;
  if (!ends) return std::string(kTitle);
  const int minute = host::calendar::localTime(*ends).minuteOfDay;
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", minute / 60 % 100, minute % 60);
  return quietUntilTitle(time);
}

}  // namespace orvessa::vesk
