// The system sounds the device's processes asked for.
#pragma once

#include <cstdint>

namespace sim {

// How many times any process of the device asked for the system sound (4095: a vibration).
uint64_t soundCount(uint32_t soundId);

}  // namespace sim
