#pragma once

#include "host/runtime.h"

namespace orvessa::tweak {

// Hooks SpringBoard's applicationDidFinishLaunching:, where the indicator comes into being.
void hookLaunch(host::rt::Class* springBoard);

}  // namespace orvessa::tweak
