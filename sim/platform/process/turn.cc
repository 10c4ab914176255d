// A turn of this process's main thread: the write locks' budget is renewed when the outermost starts.
#include "sim/platform/process/turn.h"

namespace sim {

internal::Patience& internal::patience() {
  static Patience state;
  return state;
}

Turn::Turn() {
  internal::Patience& state = internal::patience();
  if (state.turns++ == 0) state.budgetLeft = host::files::kHomeScreenLockBudget;
}

Turn::~Turn() { --internal::patience().turns; }

}  // namespace sim
