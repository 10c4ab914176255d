// The status-bar indicator: the alignment rule and the show and hide operations, shared by both
// deliverables (each with its own item).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/statusbar.h"

namespace orvessa::indicator {

inline constexpr std::string_view kIdentifier = "org.tallowgate.orvessa";
inline constexpr std::string_view kQuietImage = "Orvessa";
inline constexpr std::string_view kHeldBackImage = "Noti";

// positionType 0 → right, 1 → left, anything else → no item.
std::optional<int> alignmentFor(int32_t positionType);

// A new item by the alignment rule; null when the rule creates none or the status-bar service is
// absent.
host::statusbar::Item* createItem(int32_t positionType);

// Image first, then visible. A null item does nothing.
void show(host::statusbar::Item* item, std::string_view image);
void hide(host::statusbar::Item* item);

}  // namespace orvessa::indicator
