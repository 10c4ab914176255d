// Named quiet modes: each a set of keys `mode:NAME/KEY` in the settings file, holding the same
// keys quiet mode reads at the top level (what is held back and where, callers, messages that pass,
// a schedule, the status-bar image). While a mode is on, the keys it holds replace the top-level
// ones; the keys it leaves out stay as the top level has them. `activeMode` names the mode that is
// on (or that the toggle turns on next); absent, or naming no mode defined: the default mode, which
// is the top level itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/plist.h"
#include "settings/mode_keys.h"
#include "settings/snapshot.h"

namespace orvessa::settings {

// One mode as the file defines it.
struct Mode {
  std::string name;
  uint32_t flagsSet = 0;     // which of kModeFlags the mode sets
  uint32_t flagValues = 0;   // and to what
  bool setsSilenced = false, setsAllowed = false;
  IdentifierList silenced, allowed;
  QuietHours schedule;
  std::string image;
};

// The flags a mode may set, each with its snapshot field.
extern const FlagField kModeFlags[11];

// Gathers the modes of one walk of the file, in the order their first keys come.
class ModeSet {
 public:
  // Takes one `mode:` key; false when the key is not a valid mode key (the walk ignores it).
  bool take(std::string_view key, host::plist::ValueRef value);
  Mode* find(std::string_view name);
  std::vector<Mode>& modes() { return modes_; }

 private:
  std::vector<Mode> modes_;
};

// Puts the mode's keys over the snapshot's top-level ones: flags, lists (a mode that sets any
// Silenced: or Allowed: key replaces that list whole), image. Its lists are moved out.
void applyMode(SettingsSnapshot& s, Mode& mode);

// What the status bar, the lock screen and the switch say of the mode on: "Sleep until 07:00",
// "Sleep", or, for the default mode, "Quiet until 07:00"; nothing when quiet mode is off or no mode
// is defined and quiet hours are off (then everything reads as before modes). `until` is the end
// of the mode's own period after `now` (or an earlier count-down's end, given).
std::optional<std::string> modeStatusText(const host::plist::Dictionary& settings, host::calendar::Instant now,
                                          std::optional<host::calendar::Instant> countDownEnds = std::nullopt);

// Whether the file defines any mode.
bool definesModes(const host::plist::Dictionary& settings);

}  // namespace orvessa::settings
