// The main run loop of the process and its timers.
#pragma once

#include <cstdint>
#include <functional>

namespace host::runloop {

using TimerId = uint64_t;  // 0 is no timer

// Schedules `fire` to run once on this process's main run loop after `seconds` (a negative or
// non-finite interval counts as 0). Timers with the same deadline fire in the order they were
// scheduled. Never fails.
TimerId scheduleTimer(double seconds, std::function<void()> fire);

// The timer never fires after this. An unknown, already fired or zero id is no error.
void invalidate(TimerId timer);

// Seconds on the clock the run loop's timers keep: it never goes back, and its zero is arbitrary,
// so only differences between two readings mean anything.
double now();

}  // namespace host::runloop
