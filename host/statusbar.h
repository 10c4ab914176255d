// Status-bar items. Items with the same identifier, in any process, stand for one icon whose
// image and visibility follow the last call made on any of them.
#pragma once

#include <string_view>

#include "host/runtime.h"

namespace host::statusbar {

// An LSStatusBarItem.
using Item = rt::Object;

enum Alignment : int { kLeft = 1, kRight = 2 };

// NSClassFromString("LSStatusBarItem"): the item class, or null when the status-bar service is
// not loaded in this process.
rt::Class* itemClass();

// alloc + initWithIdentifier:alignment:. Null when `itemClass` is null. The item lives as long
// as the process.
Item* createItem(rt::Class* itemClass, std::string_view identifier, int alignment);

// setImageName: / setVisible: on the item. A null item does nothing.
void setImageName(Item* item, std::string_view imageName);
void setVisible(Item* item, bool visible);

}  // namespace host::statusbar
