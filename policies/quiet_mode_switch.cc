#include "policies/quiet_mode_switch.h"

#include "host/sound.h"
#include "host/statusbar.h"
#include "indicator/indicator.h"
#include "indicator/item_bar.h"
#include "policies/call_exceptions.h"
#include "settings/change_signal.h"
#include "settings/modes.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"

namespace orvessa::policies {
namespace {

void applyIconRule(IconRule rule, const settings::SettingsSnapshot& s) {
  switch (rule) {
    case IconRule::ShowIfWanted:
      if (s.noIcon) indicator::show(orvessaItemBar, s.quietImage);
      break;
    case IconRule::HideAlways:
      indicator::hide(orvessaItemBar);
      break;
    case IconRule::HideIfWanted:
      if (!s.noIcon) break;
      host::statusbar::setImageName(orvessaItemBar, s.quietImage);
      indicator::hide(orvessaItemBar);
      break;
  }
}

}  // namespace

void switchQuietMode(const QuietSwitch& how, bool on, const std::function<void(host::plist::Dictionary&)>& alsoWrite,
                     std::optional<std::string_view> mode) {
  settings::SettingsSnapshot& s = settings::snapshot();
  // Read before anything changes the snapshot: the options decide what this switch writes.
  bool followCalls = s.inCall;
  const auto write = [&] {
    settings::modifySettings(
        [&](host::plist::Dictionary& file) {
          file.setBool(settings::key::isOrvessaActive, on);
          // The mode switched to decides whether calls are kept away, as its own inCall says.
          const bool follows = mode ? settings::modeFlagIn(file, *mode, settings::key::inCall) : followCalls;
          if (how.writesCallDetection && follows) file.setBool(settings::key::inCallDetectEnabled, on);
          if (alsoWrite) alsoWrite(file);
          if (mode && !mode->empty())
            file.setString(settings::key::activeMode, *mode);
          else if (mode && file.contains(settings::key::activeMode))
            file.remove(settings::key::activeMode);
        },
        how.replacesUnreadable ? settings::WhenUnreadable::Replace : settings::WhenUnreadable::Keep);
  };
  if (how.writesFirst) write();
  // Another mode's policy (its apps, callers, image) holds from now on, not from the post's reload.
  // The load reads the dictionary just written, without parsing it again.
  if (how.writesFirst && mode && *mode != s.activeMode) {
    settings::settingsLoad();
    followCalls = s.inCall;
  }
  // At once: host calls made before the change notification comes back see the new mode.
  s.isOrvessaActive = on;
  if (!on) applyIconRule(how.iconOff, s);
  if (how.armsCallDetection && followCalls) s.inCallDetectEnabled = on;
  if (how.vibrates && s.vibrateEnabled) host::sound::playSystemSound(host::sound::kVibrate);
  if (on) applyIconRule(how.iconOn, s);
  forgetCallersUnlessQuiet();
  if (!how.writesFirst) write();
  if (how.posts) settings::postSettingsChanged();
}

}  // namespace orvessa::policies
