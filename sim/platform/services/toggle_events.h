// The toggle-event service, as the user drives it.
#pragma once

#include <string_view>

namespace sim {

// The toggle-event service delivers an event (or its abort) to the listener registered under
// the name, in this process.
struct ToggleEventResult {
  bool delivered = false;
  bool handled = false;
};
ToggleEventResult sendToggleEvent(std::string_view listenerName, bool abort = false);
bool hasListener(std::string_view listenerName);

}  // namespace sim

// For the platform's own rooms.
namespace sim::internal {

void registerActivator();
void resetActivator();

}  // namespace sim::internal
