// The plug-in's process-wide state, shared by every VeskSwitch instance: the settings values it
// last saw, the count-downs on screen and the off timer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "host/alert.h"
#include "host/plist.h"
#include "host/timer.h"

namespace orvessa::vesk {

// A count-down alert on screen and the picker shown inside it.
struct OpenCountDown {
  host::alert::Alert* alert = nullptr;
  host::alert::DatePicker* picker = nullptr;
};

struct SwitchCache {
  bool isOrvessaActive = false;  // the last mode seen; the answer when the file does not say
  bool noIcon = false;           // true: the indicator is wanted
  bool vibrateEnabled = false;
  int32_t positionType = 0;
  // Every count-down alert keeps its own picker, so each answer takes the duration its own alert
  // showed, whichever of several open alerts is answered first.
  std::vector<OpenCountDown> openCountDowns;
  host::timer::Timer* offTimer = nullptr;  // the latest armed timer (it may have fired)
  std::optional<double> countDownEnds;     // when the armed count-down ends (a wall-clock instant)
  host::rt::Class* timerClass = nullptr;   // found once, then kept
};

// Zeroed when the plug-in is loaded; lives until it is unloaded.
SwitchCache& cache();

// A mirror follows the file only where the file has the key; an absent key keeps what was seen.
void refreshFlag(const host::plist::Dictionary& file, std::string_view key, bool& mirror);
void refreshInteger(const host::plist::Dictionary& file, std::string_view key, int32_t& mirror);

}  // namespace orvessa::vesk
