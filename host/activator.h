// The toggle-event service: listeners registered under a name receive the events the user
// assigned to them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/runtime.h"

namespace host::activator {

using rt::Object;

// LASharedActivator: the service's shared object; null when the service is not installed.
Object* sharedActivator();

// isRunningInsideSpringBoard; false for a null activator.
bool isRunningInsideSpringBoard(Object* activator);

// registerListener:forName:: events for `name` go to `listener` from now on. A null activator or
// listener does nothing.
void registerListener(Object* activator, Object* listener, std::string_view name);

// setHandled: on an event. A null event does nothing.
void setHandled(Object* event, bool handled);

// What the service sends a listener.
inline const rt::Message<void(Object* activator, Object* event)> receiveEvent{"activator:receiveEvent:"};
inline const rt::Message<void(Object* activator, Object* event)> abortEvent{"activator:abortEvent:"};
// The exclusive assignment groups the listener belongs to (an NSArray of names).
inline const rt::Message<std::vector<std::string>(Object* activator, std::string_view listenerName)>
    requiresExclusiveAssignmentGroupsForListenerName{"activator:requiresExclusiveAssignmentGroupsForListenerName:"};

}  // namespace host::activator
