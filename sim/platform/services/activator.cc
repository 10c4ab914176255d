// The toggle-event service: a shared object in every process of a device that has it; listeners
// registered by name receive the events the simulator sends.
#include "host/activator.h"

#include <map>
#include <memory>

#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/turn.h"
#include "sim/platform/runtime/object_state.h"
#include "sim/platform/services/toggle_events.h"

namespace sim {
namespace {

// The state of each event sent to a listener: setHandled writes handled during the send, and
// sendToggleEvent reports it once the send returns.
struct EventObject : ObjectState {
  bool handled = false;
};

struct SharedActivator : ObjectState {};

// shared owns the one LAActivator object; listeners maps a name to the listener last registered
// under it, and std::less<> lets a string_view find it without a copy.
struct Activator {
  std::unique_ptr<SharedActivator> shared;
  std::map<std::string, host::rt::Object*, std::less<>> listeners;
};

Activator& activatorState() {
  static Activator state;
  return state;
}

}  // namespace

void internal::registerActivator() {
  // On a device without the service no class is defined and shared stays null, so sharedActivator
  // returns null and every registration is refused.
  if (!deviceConfig().hasActivator) return;
  host::rt::Class* cls = host::rt::defineClass("LAActivator", nullptr);
  host::rt::defineClass("LAEvent", nullptr);
  activatorState().shared = std::make_unique<SharedActivator>();
  makeObject(cls, *activatorState().shared);
}

void internal::resetActivator() {
  activatorState().listeners.clear();
  // Resetting shared disposes of the LAActivator object along with its state.
  activatorState().shared.reset();
}

ToggleEventResult sendToggleEvent(std::string_view listenerName, bool abort) {
  const Turn turn;  // the event comes into the process from the system
  Activator& state = activatorState();
  auto found = state.listeners.find(listenerName);
  // Without the service or a listener of that name nothing is sent and the result is
  // value-initialized.
  if (!state.shared || found == state.listeners.end()) return {};
  // The event's state lives on the stack, so its object is disposed of when this returns; a
  // listener can mark it handled only during the send.
  EventObject event;
  makeObject(host::rt::getClass("LAEvent"), event);
  // abort only chooses which message the listener receives; both carry the shared activator and
  // the event.
  if (abort)
    host::activator::abortEvent.send(found->second, state.shared->object(), event.object());
  else
    host::activator::receiveEvent.send(found->second, state.shared->object(), event.object());
  return {true, event.handled};
}

bool hasListener(std::string_view listenerName) { return activatorState().listeners.count(listenerName) != 0; }

}  // namespace sim

namespace host::activator {

Object* sharedActivator() {
  const auto& shared = sim::activatorState().shared;
  return shared ? shared->object() : nullptr;
}

bool isRunningInsideSpringBoard(Object* activator) {
  // True only for the shared activator, and only in a process named SpringBoard.
  return activator && activator == sharedActivator() && sim::processName() == "SpringBoard";
}

void registerListener(Object* activator, Object* listener, std::string_view name) {
  // Only a non-null listener registered against the shared activator is kept; registering again
  // under a name replaces the earlier listener.
  if (!activator || activator != sharedActivator() || !listener) return;
  sim::activatorState().listeners[std::string(name)] = listener;
}

void setHandled(Object* event, bool handled) {
  // stateOf gives null for a null object or one that is not an event, so such calls change
  // nothing.
  if (auto* target = sim::stateOf<sim::EventObject>(event)) target->handled = handled;
}

}  // namespace host::activator
