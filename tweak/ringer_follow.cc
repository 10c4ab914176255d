// With the ringer option on, quiet mode follows the ringer switch: muted switches it on,
// unmuted switches it off. Every call writes and posts, also when the mode already had that value.
#include "tweak/ringer_follow.h"

#include "host/springboard.h"
#include "policies/quiet_mode_switch.h"
#include "settings/snapshot.h"

namespace orvessa::tweak {
namespace {

decltype(host::sb::setRingerMuted)::Impl savedSetRingerMuted = nullptr;

void setRingerMuted(host::rt::Object* self, host::rt::Selector, bool muted) {
  host::sb::setRingerMuted.call(savedSetRingerMuted, self, muted);
  if (!settings::snapshot().ringerMuted) return;
  policies::switchQuietMode(policies::kRingerFollow, muted);
}

}  // namespace

void hookRingerSwitch(host::rt::Class* mediaController) {
  host::sb::setRingerMuted.hook(mediaController, &setRingerMuted, &savedSetRingerMuted);
}

}  // namespace orvessa::tweak
