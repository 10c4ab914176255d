// The sound service.
#pragma once

#include <cstdint>

namespace host::sound {

inline constexpr uint32_t kVibrate = 4095;

// AudioServicesPlaySystemSound: plays a system sound; kVibrate vibrates the device once. Reports
// nothing.
void playSystemSound(uint32_t soundId);

}  // namespace host::sound
