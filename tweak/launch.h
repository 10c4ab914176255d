#pragma once

#include "host/runtime.h"

namespace orvessa::tweak {

// Hooks SpringBoard's applicationDidFinishLaunching:, where the indicator comes into being.
void hookLaunch(host::rt::Class* springBoard);
// Hooks SpringBoard's applicationSignificantTimeChange:, where quiet hours follow a clock set by hand.
void hookSignificantTimeChange(host::rt::Class* springBoard);

}  // namespace orvessa::tweak
