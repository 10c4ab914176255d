// The timer class found by name: a thin object over the run loop's timers that sends its action
// to its target once.
#include "host/timer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "host/runloop.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/run_loop.h"
#include "sim/platform/process/timer_class.h"
#include "sim/platform/runtime/object_state.h"

namespace sim {
namespace {

// The state behind one timer object; the list in timers() owns each one until resetTimers clears
// it.
struct TimerObject : ObjectState {
  double seconds = 0;
  host::rt::Object* target = nullptr;
  host::rt::Selector action = nullptr;
  // The run loop's timer id; 0 means not scheduled, since the loop hands out ids from 1.
  host::runloop::TimerId scheduled = 0;
  double due = 0;  // on the run loop's clock, once scheduled
  bool invalidated = false;
  bool fired = false;
};

std::vector<std::unique_ptr<TimerObject>>& timers() {
  static std::vector<std::unique_ptr<TimerObject>> all;
  return all;
}

}  // namespace

void internal::registerTimerClass() {
  // The class exists only on devices whose configuration has it.
  if (deviceConfig().hasSimpleTimer) host::rt::defineClass("PCSimpleTimer", nullptr);
}

void internal::resetTimers() { timers().clear(); }

std::optional<double> loop::nextTimerFor(std::string_view action) {
  std::optional<double> next;
  for (const auto& timer : timers()) {
    // Skips timers that were never scheduled, were invalidated or have fired, and keeps the
    // earliest `due` among those whose selector name matches.
    if (!timer->scheduled || timer->invalidated || timer->fired) continue;
    if (host::rt::selectorName(timer->action) != action) continue;
    if (!next || timer->due < *next) next = timer->due;
  }
  return next;
}

}  // namespace sim

namespace host::timer {

Timer* create(rt::Class* timerClass, double seconds, std::string_view, rt::Object* target, const rt::Message<void()>& action) {
  if (!timerClass) return nullptr;
  auto timer = std::make_unique<sim::TimerObject>();
  if (!sim::makeObject(timerClass, *timer)) return nullptr;
  timer->seconds = seconds;
  timer->target = target;
  timer->action = action.sel();
  sim::timers().push_back(std::move(timer));
  // The object stays at the same address as the vector grows, because the vector holds it through
  // a unique_ptr.
  return sim::timers().back()->object();
}

void scheduleInMainRunLoop(Timer* object) {
  auto* timer = sim::stateOf<sim::TimerObject>(object);
  // Scheduling is one-shot: a second call, or a call after invalidate, does nothing.
  if (!timer || timer->invalidated || timer->scheduled) return;
  // Mirrors the run loop's clamp of a negative delay to 0, so `due` matches the deadline the loop
  // stores.
  timer->due = sim::loop::now() + std::max(0.0, timer->seconds);
  timer->scheduled = runloop::scheduleTimer(timer->seconds, [timer] {
    timer->fired = true;
    // Nothing is sent when the target has no implementation for the action.
    auto fire = reinterpret_cast<void (*)(rt::Object*, rt::Selector)>(rt::messageLookup(timer->target, timer->action));
    if (fire) fire(timer->target, timer->action);
  });
}

void invalidate(Timer* object) {
  auto* timer = sim::stateOf<sim::TimerObject>(object);
  if (!timer) return;
  timer->invalidated = true;
  // For a timer never scheduled the id is 0, which matches no run-loop timer, so nothing is
  // removed.
  runloop::invalidate(timer->scheduled);
}

}  // namespace host::timer
