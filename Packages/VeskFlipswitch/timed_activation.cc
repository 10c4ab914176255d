#include "Packages/VeskFlipswitch/timed_activation.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/calendar.h"
#include "host/preferences.h"
#include "host/timer.h"
#include "Packages/VeskFlipswitch/count_down_texts.h"
#include "Packages/VeskFlipswitch/item_bar.h"
#include "Packages/VeskFlipswitch/switch_cache.h"
#include "Packages/VeskFlipswitch/switch_state.h"
#include "Packages/VeskFlipswitch/vesk_switch.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "indicator/indicator.h"

namespace orvessa::vesk {
namespace {

namespace key = settings::key;
using host::plist::Dictionary;

void startCountDown(double duration, host::rt::Object* target) {
  SwitchCache& c = cache();
  // The change may run again (another writer came between its read and its write): it takes the
  // cached values from the file it last saw, and the cache takes them once the write is done.
  int32_t positionType = c.positionType;
  bool noIcon = c.noIcon;
  settings::modifySettings([&](Dictionary& file) {
    positionType = c.positionType;
    noIcon = c.noIcon;
    refreshInteger(file, key::positionType, positionType);
    refreshFlag(file, key::noIcon, noIcon);
    file.setBool(key::isOrvessaActive, true);
  });
  c.positionType = positionType;
  c.noIcon = noIcon;
  refreshItem();
  if (c.noIcon) indicator::show(orvessaItemBar, indicator::kQuietImage);
  settings::postSettingsChanged();

  const double seconds = std::trunc(duration);  // whole seconds, the fraction cut off
  if (c.offTimer) {
    host::timer::invalidate(c.offTimer);
    c.offTimer = nullptr;
  }
  if (!c.timerClass) c.timerClass = host::rt::getClass(kTimerClassName);
  c.offTimer = host::timer::create(c.timerClass, seconds, kTimerServiceIdentifier, target, fireAway);
  host::timer::scheduleInMainRunLoop(c.offTimer);
  c.countDownEnds.reset();
  if (c.offTimer) c.countDownEnds = host::calendar::now() + seconds;
}

}  // namespace

void showCountDownAlert(host::rt::Object* delegate) {
  const CountDownTexts texts = countDownTexts();
  host::alert::Alert* alert = host::alert::create(kTitle, texts.message, delegate, texts.cancel);
  host::alert::addButton(alert, texts.start);
  host::alert::DatePicker* picker = host::alert::createDatePicker(0, 0, 20, 16);
  host::alert::setDatePickerMode(picker, host::alert::kCountDownMode);
  host::alert::setAccessoryView(alert, picker);
  host::alert::setTag(alert, kCountDownTag);
  if (alert)
    cache().openCountDowns.push_back({alert, picker});
  else
    host::alert::releasePicker(picker);
  host::alert::show(alert);
  host::alert::release(alert);
}

void answerCountDown(host::alert::Alert* alert, int64_t buttonIndex, host::rt::Object* target) {
  if (host::alert::tag(alert) != kCountDownTag) return;
  std::vector<OpenCountDown>& open = cache().openCountDowns;
  auto answered = std::find_if(open.begin(), open.end(), [alert](const OpenCountDown& shown) { return shown.alert == alert; });
  if (answered == open.end()) return;
  host::alert::DatePicker* picker = answered->picker;
  open.erase(answered);
  if (buttonIndex != kCancelButton) startCountDown(host::alert::countDownDuration(picker), target);
  host::alert::releasePicker(picker);
}

void countDownEnded() {
  SwitchCache& c = cache();
  c.countDownEnds.reset();
  // The change may run again (another writer came between its read and its write), so it only
  // changes the dictionary and notes what it found; the markers leave the current-host scope once,
  // after the write, as the notification centre's clearing does it.
  int32_t positionType = c.positionType;
  bool hadFile = false;
  std::vector<std::string> markers;
  settings::modifySettings([&](Dictionary& file) {
    positionType = c.positionType;
    refreshInteger(file, key::positionType, positionType);
    file.setBool(key::isOrvessaActive, false);
    markers.clear();
    // A file that was missing holds no markers to clear.
    hadFile = host::plist::fileExists(settings::kSettingsPath);
    if (!hadFile) return;
    for (const std::string& name : file.keys()) {
      if (!settings::hasPrefix(name, settings::kMarkerPrefix)) continue;
      file.remove(name);
      markers.push_back(name);
    }
  });
  c.positionType = positionType;
  if (hadFile) {
    indicator::show(orvessaItemBar, indicator::kQuietImage);
    for (const std::string& name : markers) {
      host::prefs::setValue(name, std::nullopt, settings::kDomain, host::prefs::HostScope::CurrentHost);
      host::prefs::synchronize(settings::kDomain, host::prefs::HostScope::CurrentHost);
    }
  }
  refreshItem();
  host::statusbar::setImageName(orvessaItemBar, indicator::kQuietImage);
  indicator::hide(orvessaItemBar);
  settings::postSettingsChanged();
}

}  // namespace orvessa::vesk
