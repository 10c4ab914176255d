// The load-time initialiser: the loader runs it when it loads the library into the process, after
// the toggle listener's registration (listener/orvessa_listener.cc, priority 101).
#include "tweak/startup.h"

__attribute__((constructor(102))) static void orvessaLoaded() { orvessa::tweak::startUp(); }
