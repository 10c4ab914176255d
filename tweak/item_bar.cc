/*
 * Shared indicator item, null until the launch hook first creates it.
 */
#include "tweak/item_bar.h"

host::statusbar::Item* orvessaItemBar = nullptr;
