// The switch itself: its title, the state of quiet mode, and switching it on and off.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvessa::vesk {

inline constexpr std::string_view kTitle = "Orvessa";

// The mode as the settings file says it; the last mode seen when the file is missing, unreadable
// or without the key. 1 on, 0 off.
int32_t currentState();

// 1 switches quiet mode on, 0 off: vibration and indicator by the cached options, the change
// announced once before the file is written and once after. Any other state switches nothing and
// writes nothing; it refreshes the cached options and the item and announces once.
void applyState(int32_t state);

}  // namespace orvessa::vesk
