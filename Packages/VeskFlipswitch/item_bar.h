// The plug-in's own status-bar item, exported under the name the system knows it by, and the item
// refresh that replaces it.
#pragma once

#include "host/statusbar.h"

// Null until the first item refresh that the alignment rule allows. The tweak has a variable of
// the same name; this one is the plug-in's alone.
extern "C" __attribute__((visibility("default"))) host::statusbar::Item* orvessaItemBar;

namespace orvessa::vesk {

// A new item by the alignment rule from the cached positionType becomes the held one; the item it
// replaces stays alive as it is. When the rule makes no item, the held one (or none) stays. Sets
// neither image nor visibility.
void refreshItem();

}  // namespace orvessa::vesk
