// The timer class found by name, which the platform provides in every process of a device that
// has it.
#pragma once

namespace sim::internal {

void registerTimerClass();
void resetTimers();

}  // namespace sim::internal
