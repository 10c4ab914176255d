#include "Packages/VeskFlipswitch/switch_state.h"

#include "host/sound.h"
#include "host/switchpanel.h"
#include "Packages/VeskFlipswitch/item_bar.h"
#include "Packages/VeskFlipswitch/switch_cache.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "indicator/indicator.h"

namespace orvessa::vesk {
namespace {

namespace key = settings::key;
using host::switchpanel::kOff;
using host::switchpanel::kOn;

void vibrate() { host::sound::playSystemSound(host::sound::kVibrate); }

}  // namespace

int32_t currentState() {
  SwitchCache& c = cache();
  if (std::optional<host::plist::Dictionary> file = settings::readSettings()) refreshFlag(*file, key::isOrvessaActive, c.isOrvessaActive);
  return c.isOrvessaActive ? kOn : kOff;
}

void applyState(int32_t state) {
  SwitchCache& c = cache();
  if (std::optional<host::plist::Dictionary> file = settings::readSettings()) {
    refreshFlag(*file, key::noIcon, c.noIcon);
    refreshFlag(*file, key::vibrateEnabled, c.vibrateEnabled);
    refreshInteger(*file, key::positionType, c.positionType);
  }
  refreshItem();

  if (state == kOn) {
    c.isOrvessaActive = true;
    if (c.vibrateEnabled) vibrate();
    if (c.noIcon) indicator::show(orvessaItemBar, indicator::kQuietImage);
    settings::postSettingsChanged();
  } else if (state == kOff) {
    c.isOrvessaActive = false;
    if (c.noIcon) {
      host::statusbar::setImageName(orvessaItemBar, indicator::kQuietImage);
      indicator::hide(orvessaItemBar);
    }
    settings::postSettingsChanged();
    if (c.vibrateEnabled) vibrate();
  } else {
    // No mode to set: writing the cached one back could undo a change that this process never
    // saw (a fresh plug-in caches off), so the file stays as it is.
    settings::postSettingsChanged();
    return;
  }

  // A fresh read just before the write: whatever another writer changed since the first read
  // stays as it left it, keys it removed included; only the mode is ours.
  const bool active = c.isOrvessaActive;
  settings::modifySettings([active](host::plist::Dictionary& file) { file.setBool(key::isOrvessaActive, active); });
  settings::postSettingsChanged();
}

}  // namespace orvessa::vesk
