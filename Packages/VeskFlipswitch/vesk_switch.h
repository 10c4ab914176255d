// The switch's data source class, VeskSwitch, which the switch panel finds by name once the
// plug-in is loaded.
#pragma once

#include <string_view>

#include "host/runtime.h"

namespace orvessa::vesk {

inline constexpr std::string_view kClassName = "VeskSwitch";

// The data source's own message: the off timer sends it when the count-down ends.
inline const host::rt::Message<void()> fireAway{"fireAway"};

// Registers VeskSwitch with its switch, alert-delegate and timer methods in the running process.
// Does nothing when the name is taken.
void registerVeskSwitch();

}  // namespace orvessa::vesk
