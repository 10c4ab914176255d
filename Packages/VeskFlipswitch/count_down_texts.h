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

}  // namespace orvessa::vesk
