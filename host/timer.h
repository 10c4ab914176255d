// Timers of the private timer class, found by name ("PCSimpleTimer").
#pragma once

#include <string_view>

#include "host/runtime.h"

namespace host::timer {

using Timer = rt::Object;

// initWithTimeInterval:serviceIdentifier:target:selector:userInfo: on an instance of `timerClass`
// (the class found by name; null gives null). When scheduled, the timer sends `action` to
// `target` once, `seconds` later, on the main run loop.
Timer* create(rt::Class* timerClass, double seconds, std::string_view serviceIdentifier, rt::Object* target,
              const rt::Message<void()>& action);

// scheduleInRunLoop: with the main run loop ([NSRunLoop mainRunLoop]). A null timer does nothing.
void scheduleInMainRunLoop(Timer* timer);

// invalidate: the timer never fires after this. A null, fired or invalidated timer is no error.
void invalidate(Timer* timer);

}  // namespace host::timer
