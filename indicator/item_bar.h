// The tweak's own status-bar item, exported under the name the system knows it by.
#pragma once

#include "host/statusbar.h"

// Null until the home-screen process finishes launching, and for good when the alignment rule
// creates no item. Never replaced once created.
extern "C" __attribute__((visibility("default"))) host::statusbar::Item* orvessaItemBar;
