/*
 * Turns a position setting into a status-bar item under the shared identifier and shows or hides
 * it; each call goes to the status-bar service, which ignores a null item.
 */
#include "indicator/indicator.h"

namespace orvessa::indicator {

std::optional<int> alignmentFor(int32_t positionType) {
  switch (positionType) {
    case 0:
      return host::statusbar::kRight;
    case 1:
      return host::statusbar::kLeft;
    default:
      return std::nullopt;
  }
}

host::statusbar::Item* createItem(int32_t positionType) {
  std::optional<int> alignment = alignmentFor(positionType);
  // A position of 2 or -1 gives no alignment, so no item is created.
  if (!alignment) return nullptr;
  return host::statusbar::createItem(host::statusbar::itemClass(), kIdentifier, *alignment);
}

void show(host::statusbar::Item* item, std::string_view image) {
  host::statusbar::setImageName(item, image);
  host::statusbar::setVisible(item, true);
}

void hide(host::statusbar::Item* item) { host::statusbar::setVisible(item, false); }

}  // namespace orvessa::indicator
