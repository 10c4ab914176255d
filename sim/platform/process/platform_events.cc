// What the simulated processes do, told to one watcher as it happens: the trace of a run.
#include <utility>

#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/call_record.h"
#include "sim/platform/process/platform_events.h"
#include "sim/platform/process/run_loop.h"

namespace sim {
namespace {

struct Watch {
  std::function<void(const PlatformEvent&)> watcher;
  std::string actor;
  bool telling = false;  // a watcher that calls the platform is not told of its own calls
};

Watch& watch() {
  static Watch state;
  return state;
}

}  // namespace

void watchPlatformEvents(std::function<void(const PlatformEvent&)> watcher) { watch().watcher = std::move(watcher); }

bool watchingPlatformEvents() { return static_cast<bool>(watch().watcher) && !watch().telling; }

void noteRecorded(std::string_view line) {
  if (!watchingPlatformEvents()) return;
  PlatformEvent event;
  event.kind = PlatformEvent::Kind::Recorded;
  event.text = line;
  internal::tellPlatformEvent(event);
}

ActingAs::ActingAs(std::string_view actor) : previous_(std::exchange(watch().actor, std::string(actor))) {}
ActingAs::~ActingAs() { watch().actor = std::move(previous_); }

namespace internal {

void tellPlatformEvent(PlatformEvent& event) {
  Watch& state = watch();
  if (!state.watcher || state.telling) return;
  event.process = processName();
  event.actor = state.actor;
  event.clock = loop::now();
  event.ownHand = !recordingUnpaused();
  state.telling = true;
  try {
    state.watcher(event);
  } catch (...) {
    // A trace that cannot keep an event must not stop the phone.
  }
  state.telling = false;
}

}  // namespace internal
}  // namespace sim
