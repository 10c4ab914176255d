/*
 * Defines the exported item pointer, which stays null until something assigns it.
 */
#include "indicator/item_bar.h"

host::statusbar::Item* orvessaItemBar = nullptr;
