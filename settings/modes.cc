/*
 * Builds named modes from `mode:` keys and lays them over a settings snapshot. ModeSet::take is
 * fed each key of one walk, creating a Mode on its first key and recording which flags and lists
 * it sets. applyMode then replaces only those top-level fields. modeStatusText does its own walk
 * to name the mode on and find when it ends.
 */
#include "settings/modes.h"

#include <cstdio>

#include "settings/settings_file.h"

namespace orvessa::settings {

// Entry i is bit i of Mode::flagsSet and flagValues, so this order fixes those bits; 11 entries
// fit a uint32_t.
const FlagField kModeFlags[11] = {
    {key::hideLS, &SettingsSnapshot::hideLS},
    {key::inNoti, &SettingsSnapshot::inNoti},
    {key::noNotiNC, &SettingsSnapshot::noNotiNC},
    {key::hideNC, &SettingsSnapshot::hideNC},
    {key::playSound, &SettingsSnapshot::playSound},
    {key::playSound2, &SettingsSnapshot::playSound2},
    {key::inCall, &SettingsSnapshot::inCall},
    {key::repeatedCalls, &SettingsSnapshot::repeatedCalls},
    {key::silenceAll, &SettingsSnapshot::silenceAll},
    {key::allowedMessages, &SettingsSnapshot::allowedMessages},
    {key::timeSensitive, &SettingsSnapshot::timeSensitive},
};

Mode* ModeSet::find(std::string_view name) {
  for (Mode& mode : modes_)
    if (mode.name == name) return &mode;
  return nullptr;
}

bool ModeSet::take(std::string_view name, host::plist::ValueRef value) {
  const std::optional<ModeKey> split = splitModeKey(name);
  if (!split) return false;
  Mode* mode = find(split->mode);
  if (!mode) {
    // Past kMostModes a new name is dropped, while keys of modes already held still count.
    if (modes_.size() >= kMostModes) return false;
    mode = &modes_.emplace_back();
    mode->name = split->mode;
  }
  const std::string_view setting = split->key;
  for (size_t i = 0; i < std::size(kModeFlags); ++i) {
    if (setting != kModeFlags[i].key) continue;
    // The flag is marked set even when false: inCall, entry 6, sets bit 0x40 in flagsSet and
    // clears it in flagValues. A later key for the same flag overwrites the earlier one.
    mode->flagsSet |= 1u << i;
    if (value.boolValue())
      mode->flagValues |= 1u << i;
    else
      mode->flagValues &= ~(1u << i);
    return true;
  }
  if (setting.starts_with(key::quietHours)) {
    mode->schedule.take(setting, value);
  } else if (setting == key::modeImage) {
    // An image name is a resource's name: short, and nothing a drawing must escape.
    const std::optional<std::string_view> image = value.text();
    if (image && isValidModeName(*image)) mode->image = *image;
  } else if (hasPrefix(setting, kSilencedPrefix)) {
    // Any Silenced: key, even a false one, makes the mode replace the whole list, possibly with an
    // empty one.
    mode->setsSilenced = true;
    if (value.boolValue()) mode->silenced.add(setting.substr(kSilencedPrefix.size()));
  } else if (hasPrefix(setting, kAllowedPrefix)) {
    mode->setsAllowed = true;
    if (value.boolValue()) mode->allowed.add(setting.substr(kAllowedPrefix.size()));
  }
  // An unrecognised setting still counts as taken, so its key alone creates the mode.
  return true;
}

void applyMode(SettingsSnapshot& s, Mode& mode) {
  for (size_t i = 0; i < std::size(kModeFlags); ++i)
    if (mode.flagsSet & (1u << i)) s.*kModeFlags[i].field = (mode.flagValues >> i) & 1u;
  if (mode.setsSilenced) {
    mode.silenced.finish();
    s.silencedApps = std::move(mode.silenced);
  }
  if (mode.setsAllowed) {
    mode.allowed.finish();
    s.allowedCallers = std::move(mode.allowed);
  }
  if (!mode.image.empty()) s.quietImage = mode.image;
}

bool definesModes(const host::plist::Dictionary& settings) {
  bool found = false;
  settings.forEach([&](std::string_view name, host::plist::ValueRef) {
    if (!found && splitModeKey(name)) found = true;
  });
  return found;
}

std::optional<std::string> modeStatusText(const host::plist::Dictionary& settings, host::calendar::Instant now,
                                          std::optional<host::calendar::Instant> countDownEnds) {
  if (!settings.boolValue(key::isOrvessaActive)) return std::nullopt;
  ModeSet modes;
  settings.forEach([&](std::string_view name, host::plist::ValueRef value) {
    if (hasPrefix(name, kModePrefix)) modes.take(name, value);
  });
  const QuietHours topLevel = readQuietHours(settings);
  if (modes.modes().empty() && !topLevel.active()) return std::nullopt;
  // An empty or unknown activeMode finds nothing, because no held mode has an empty name, so the
  // text falls back to "Quiet".
  const Mode* on = modes.find(activeModeIn(settings));
  std::string text = on ? on->name : "Quiet";
  std::optional<host::calendar::Instant> ends = nextPeriodEnd(on ? on->schedule : topLevel, now);
  // A count-down replaces the period's end only when it is still ahead and comes first.
  if (countDownEnds && *countDownEnds > now && (!ends || *countDownEnds < *ends)) ends = countDownEnds;
  if (!ends) return text;
  const int minute = host::calendar::localTime(*ends).minuteOfDay;
  char time[8];
  // Minute 420 gives "07:00"; the % 100 keeps the hour to two digits so the text fits the 8-byte
  // buffer.
  std::snprintf(time, sizeof time, "%02d:%02d", minute / 60 % 100, minute % 60);
  return text + " until " + time;
}

}  // namespace orvessa::settings
