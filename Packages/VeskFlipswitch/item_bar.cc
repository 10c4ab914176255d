/*
 * Holds this plug-in's status-bar item, replaced whenever the indicator's alignment rule builds a
 * new one from the cached positionType.
 */
#include "Packages/VeskFlipswitch/item_bar.h"

#include "Packages/VeskFlipswitch/switch_cache.h"
#include "indicator/indicator.h"

host::statusbar::Item* orvessaItemBar = nullptr;

namespace orvessa::vesk {

void refreshItem() {
  if (host::statusbar::Item* item = indicator::createItem(cache().positionType)) orvessaItemBar = item;
}

}  // namespace orvessa::vesk
