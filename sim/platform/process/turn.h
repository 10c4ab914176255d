// A turn of this process's main thread, and the write locks' budget that each outermost turn renews.
#pragma once

#include <chrono>

#include "host/file_lock.h"

namespace sim {

// A turn of this process's main thread: one call from the system into the process (a hooked
// method, a toggle event, an alert's answer), one delivered notification or one fired timer. The
// home screen's write locks share a budget per turn (host/file_lock.h); it is renewed when the
// outermost turn starts. Turns nest: one inside another is part of it.
class Turn {
 public:
  Turn();
  ~Turn();
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
};

}  // namespace sim

// For the platform's own rooms.
namespace sim::internal {

// The turns open now and what is left of the outermost one's budget (host/file_lock.h).
struct Patience {
  int turns = 0;
  std::chrono::steady_clock::duration budgetLeft = host::files::kHomeScreenLockBudget;
};
Patience& patience();

}  // namespace sim::internal
