#include "Packages/VeskFlipswitch/count_down_texts.h"

#include "host/bundle.h"

namespace orvessa::vesk {
namespace {

std::string localized(std::string_view key, std::string_view english) {
  // The bundle is looked up for each text: the settings pane may be installed or removed meanwhile.
  std::string text = host::bundle::localizedString(host::bundle::bundleWithPath(kSettingsBundlePath), key, "", kStringTable);
  // No bundle answers "", a missing text its own key: neither means anything to the user.
  if (text.empty() || text == key) return std::string(english);
  return text;
}

}  // namespace

CountDownTexts countDownTexts() {
  return {
      localized("ALERT_TIMER_MESSAGE", "Quiet mode goes on now and off again when the count-down ends."),
      localized("CANCEL_ALERT_TIMER_MESSAGE", "Cancel"),
      localized("START_ALERT_TIMER_MESSAGE", "Start"),
  };
}

std::string quietUntilTitle(std::string_view time) {
  std::string text = localized("QUIET_UNTIL_TITLE", "Quiet until %@");
  size_t at = text.find("%@");
  // A text with no place for the time cannot say until when.
  if (at == std::string::npos) {
    text = "Quiet until %@";
    at = text.find("%@");
  }
  return text.replace(at, 2, time);
}

}  // namespace orvessa::vesk
