#pragma once

#include "host/runtime.h"

namespace orvessa::tweak {

void hookRingerSwitch(host::rt::Class* mediaController);  // SBMediaController setRingerMuted:

}  // namespace orvessa::tweak
