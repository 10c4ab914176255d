// The main run loop of this process: its clock, its timers and the work queued for it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace sim {

// The main run loop of this process.
namespace loop {
void useVirtualClock(bool virtualClock);  // default: virtual
double now();                              // seconds on this process's clock
// Runs what is ready now (notifications that arrived, timers that are due), until nothing is.
// Returns the number of callbacks run. Stops early once a relaunch is requested.
int runUntilIdle();
// Moves the virtual clock forward, firing timers in deadline order on the way; on a real clock
// waits that long while serving the loop.
void advance(double seconds);
size_t pendingTimers();
// When the earliest armed timer is due, on this process's clock; nothing when none is armed.
std::optional<double> nextTimer();
// The same for the timers of the timer class found by name whose action is `action` only.
std::optional<double> nextTimerFor(std::string_view action);
// A descriptor that becomes readable when a notification may have arrived for runUntilIdle, for a
// tool that waits on it beside its own input; -1 while the process observes nothing.
int wakeDescriptor();
}  // namespace loop

}  // namespace sim

// For the platform's own rooms.
namespace sim::internal {

// Queues `work` for the main run loop: it runs, in its own turn, when the loop is next served.
void performOnMainLoop(std::function<void()> work);

void resetRunLoop();  // the process's timers
void resetClock();    // the device's clock, when another device is attached

}  // namespace sim::internal
