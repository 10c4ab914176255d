// The load-time initialiser: the loader runs it when it loads the library into the process.
#include "tweak/startup.h"

__attribute__((constructor)) static void orvessaLoaded() { orvessa::tweak::startUp(); }
