// Wiring between the parts of the simulated platform. Not for use outside sim/platform.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "sim/platform/sim.h"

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
void resetCallRecord();
void resetLockWaits();  // the tally and the test's interleaved writer

// The process's calls of the platform, for the device's record: whether anyone records them now
// (so that callers build the line only then), and the line of one call.
bool recordingPlatformCalls();
void notePlatformCall(const std::string& call);
// Whether no UnrecordedCalls lives now.
bool recordingUnpaused();
// Tells the platform's event watcher, when there is one, filling in the process, the actor, the
// clock and whether a scenario's own hand made it.
void tellPlatformEvent(PlatformEvent& event);

// Classes that the platform itself provides in every process of a device that has them.
void registerPlatformClasses();
void registerStatusBarClass();
void registerAlertClasses();
void registerActivator();
void registerTimerClass();

// Queues `work` for the main run loop: it runs, in its own turn, when the loop is next served.
void performOnMainLoop(std::function<void()> work);

// Notifications: a descriptor that becomes readable when a post may have arrived (-1 when there
// is none yet), and delivery of whatever arrived. Returns the number of observer runs.
int notifyWakeFd();
int deliverNotifications();

// Device folders used by the services, inside the device root.
std::string_view platformFolderName();  // ".sim"
// The attached device's root folder, open from the attach (where its checks ran) to the process's
// end, so that each file's folder is found below it without opening the root again; -1 when none.
int deviceRootFd();

// The platform's own folder `relative` (".sim/notify") of the device at `root`, its last part
// opened below `dirFd` without following a link, and checked: a folder, this user's, closed to
// everyone else. Check: an absent folder means there is no device. Open: one that is absent is
// made (0700). Make: as Open, and a folder of the user's that others may enter is closed. Returns
// the descriptor; throws std::runtime_error saying what failed or why the device is refused.
enum class PrivateFolder { Check, Open, Make };
int openPrivateFolder(int dirFd, const std::filesystem::path& root, const std::string& relative, PrivateFolder how);

// The notification folders below the platform folder open as `platformFd`, opened and checked as
// openPrivateFolder does (throwing the same way). With `keep` this process's notifications use
// them from now on; the device's process attaches with it.
void openNotifyFolders(int platformFd, const std::filesystem::path& root, PrivateFolder how, bool keep);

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
