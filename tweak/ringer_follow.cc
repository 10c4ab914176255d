// With the ringer option on, quiet mode follows the ringer switch: muted switches it on,
// unmuted switches it off. Every call writes and posts, also when the mode already had that value.
#include "tweak/ringer_follow.h"

#include "host/springboard.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"
#include "indicator/indicator.h"
#include "indicator/item_bar.h"
#include "policies/call_exceptions.h"

namespace orvessa::tweak {
namespace {

decltype(host::sb::setRingerMuted)::Impl savedSetRingerMuted = nullptr;

void setRingerMuted(host::rt::Object* self, host::rt::Selector, bool muted) {
  host::sb::setRingerMuted.call(savedSetRingerMuted, self, muted);
  settings::SettingsSnapshot& s = settings::snapshot();
  if (!s.ringerMuted) return;

  settings::modifySettings([&](host::plist::Dictionary& file) { file.setBool(settings::key::isOrvessaActive, muted); });
  // Set at once: host calls made before the change notification comes back see the new mode.
  s.isOrvessaActive = muted;
  policies::forgetCallersUnlessQuiet();
  if (s.noIcon) {
    if (muted) {
      indicator::show(orvessaItemBar, indicator::kQuietImage);
    } else {
      host::statusbar::setImageName(orvessaItemBar, indicator::kQuietImage);
      indicator::hide(orvessaItemBar);
    }
  }
  settings::postSettingsChanged();
}

}  // namespace

void hookRingerSwitch(host::rt::Class* mediaController) {
  host::sb::setRingerMuted.hook(mediaController, &setRingerMuted, &savedSetRingerMuted);
}

}  // namespace orvessa::tweak
