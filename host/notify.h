// Darwin notifications: broadcasts that carry a name and nothing else, between every process of
// the device, the posting one included.
#pragma once

#include <string_view>

namespace host::notify {

// The observers of this system look at nothing but the fact that the name arrived.
using Callback = void (*)();

// CFNotificationCenterAddObserver on the Darwin centre: `callback` runs on this process's main
// run loop, after the current work, each time any process posts `name` from now on. Several
// posts before it runs may arrive as one run, never as none. Registrations are never removed.
void addObserver(std::string_view name, Callback callback);

// CFNotificationCenterPostNotificationWithOptions on the Darwin centre: returns at once without
// running any observer. Reports nothing; a failure to reach a process is not seen.
void post(std::string_view name);

}  // namespace host::notify
