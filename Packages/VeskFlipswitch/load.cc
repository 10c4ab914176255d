// The load-time initialiser: the switch panel finds the principal class by name once the plug-in
// is loaded.
#include "Packages/VeskFlipswitch/vesk_switch.h"

__attribute__((constructor)) static void veskFlipswitchLoaded() { orvessa::vesk::registerVeskSwitch(); }
