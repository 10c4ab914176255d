// Wiring between the parts of the simulated platform. Not for use outside sim/platform.
#pragma once

#include <string>
#include <string_view>

namespace sim::internal {

// Each service forgets the simulated process's state when it ends (or a new one attaches).
void resetRuntime();
void resetNotifications();
void resetRunLoop();  // the process's timers
void resetClock();    // the device's clock, when another device is attached
void resetPreferences();
void resetStatusBar();
void resetAlerts();
void resetBundles();
void resetActivator();
void resetTimers();

// Classes that the platform itself provides in every process of a device that has them.
void registerPlatformClasses();
void registerStatusBarClass();
void registerAlertClasses();
void registerActivator();
void registerTimerClass();

// Notifications: a descriptor that becomes readable when a post may have arrived (-1 when there
// is none yet), and delivery of whatever arrived. Returns the number of observer runs.
int notifyWakeFd();
int deliverNotifications();

// Device folders used by the services, inside the device root.
std::string_view platformFolderName();  // ".sim"

// resolve() as a plain string, for the services' hot paths: a path with no ".", ".." or empty
// component is joined to the root as it is, without building path objects. Empty when no process
// is attached.
std::string resolvedString(std::string_view systemPath);

}  // namespace sim::internal

namespace host::rt {
struct Object;
}

namespace sim::internal {
host::rt::Object* sharedApplication();
void requestRelaunch();
}  // namespace sim::internal
