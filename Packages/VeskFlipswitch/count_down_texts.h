// The texts of the count-down alert, from the settings pane's bundle, with English ones where the
// bundle or a text is missing.
#pragma once

#include <string>
#include <string_view>

namespace orvessa::vesk {

inline constexpr std::string_view kSettingsBundlePath = "/Library/PreferenceBundles/Orvessa.bundle";
inline constexpr std::string_view kStringTable = "Localizable";

struct CountDownTexts {
  std::string message;  // "ALERT_TIMER_MESSAGE"
  std::string cancel;   // "CANCEL_ALERT_TIMER_MESSAGE"
  std::string start;    // "START_ALERT_TIMER_MESSAGE"
};

CountDownTexts countDownTexts();

// The switch's title while something will end quiet mode at `time` ("07:00"): the table's
// "QUIET_UNTIL_TITLE" with its %@ replaced by the time; the English text when the bundle, the text or
// its %@ is missing.
std::string quietUntilTitle(std::string_view time);

}  // namespace orvessa::vesk
