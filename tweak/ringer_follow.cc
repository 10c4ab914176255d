// The ringer switch. For now the replacement calls straight through.
#include "tweak/ringer_follow.h"

#include "host/springboard.h"

namespace orvessa::tweak {
namespace {

decltype(host::sb::setRingerMuted)::Impl savedSetRingerMuted = nullptr;

void setRingerMuted(host::rt::Object* self, host::rt::Selector, bool muted) {
  host::sb::setRingerMuted.call(savedSetRingerMuted, self, muted);
}

}  // namespace

void hookRingerSwitch(host::rt::Class* mediaController) {
  host::sb::setRingerMuted.hook(mediaController, &setRingerMuted, &savedSetRingerMuted);
}

}  // namespace orvessa::tweak
