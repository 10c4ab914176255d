// The toggle-event service: a shared object in every process of a device that has it; listeners
// registered by name receive the events the simulator sends.
#include "host/activator.h"

#include <map>
#include <memory>

#include "sim/platform/internal.h"
#include "sim/platform/sim.h"

namespace sim {
namespace {

// Only events made by sendToggleEvent are of this type, so setHandled's dynamic_cast changes the
// flag only for them.
struct EventObject : host::rt::Object {
  bool handled = false;
};

// shared exists only once registerActivator has run on a device that has the service. The listener
// pointers are not owned here. std::less<> lets lookups use a string_view without building a
// string.
struct Activator {
  std::unique_ptr<host::rt::Object> shared;
  std::map<std::string, host::rt::Object*, std::less<>> listeners;
};

Activator& activatorState() {
  static Activator state;
  return state;
}

}  // namespace

// On a device without the service, nothing is defined. sharedActivator then stays null and every
// registerListener call is ignored.
void internal::registerActivator() {
  if (!deviceConfig().hasActivator) return;
  host::rt::Class* cls = host::rt::defineClass("LAActivator", nullptr);
  host::rt::defineClass("LAEvent", nullptr);
  activatorState().shared = std::make_unique<host::rt::Object>();
  activatorState().shared->isa = cls;
}

void internal::resetActivator() {
  activatorState().listeners.clear();
  activatorState().shared.reset();
}

// Returns the default result when the service is absent or no listener has the name. Otherwise the
// event counts as delivered, and handled is whatever the listener set through setHandled during
// the send. abort picks abortEvent over receiveEvent.
ToggleEventResult sendToggleEvent(std::string_view listenerName, bool abort) {
  Activator& state = activatorState();
  auto found = state.listeners.find(listenerName);
  if (!state.shared || found == state.listeners.end()) return {};
  EventObject event;
  event.isa = host::rt::getClass("LAEvent");
  if (abort)
    host::activator::abortEvent.send(found->second, state.shared.get(), &event);
  else
    host::activator::receiveEvent.send(found->second, state.shared.get(), &event);
  return {true, event.handled};
}

bool hasListener(std::string_view listenerName) { return activatorState().listeners.count(listenerName) != 0; }

}  // namespace sim

namespace host::activator {

Object* sharedActivator() { return sim::activatorState().shared.get(); }

bool isRunningInsideSpringBoard(Object* activator) {
  return activator && activator == sharedActivator() && sim::processName() == "SpringBoard";
}

// Registering a second listener under the same name replaces the first.
void registerListener(Object* activator, Object* listener, std::string_view name) {
  if (!activator || activator != sharedActivator() || !listener) return;
  sim::activatorState().listeners[std::string(name)] = listener;
}

void setHandled(Object* event, bool handled) {
  if (auto* target = dynamic_cast<sim::EventObject*>(event)) target->handled = handled;
}

}  // namespace host::activator
