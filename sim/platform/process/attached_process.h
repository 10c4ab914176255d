// The simulated process attached in this OS process: which device, which process, where its
// system paths live, and its application object.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "host/runtime.h"
#include "sim/platform/process/device_config.h"

namespace sim {

// Whether this process's writes are flushed: always, unless the attached device says otherwise.
bool writesDurable();

// Runs `cleanup` once, when the simulated process attached now ends, after its classes, observers,
// timers and alerts are gone: the moment to unload code that they pointed into. Later
// registrations run first. Ignored when no process is attached.
void atProcessEnd(std::function<void()> cleanup);
bool attached();
const std::filesystem::path& deviceRoot();
const DeviceConfig& deviceConfig();
std::string_view processName();

// Where a system path ("/var/mobile/...") lives on this machine: always inside the device root.
// ".." never leaves it. Empty when no process is attached.
std::filesystem::path resolve(std::string_view systemPath);

// The application object that sharedApplication answers, and relaunch requests made on it.
void setSharedApplication(host::rt::Object* application);
bool relaunchRequested();
void clearRelaunchRequest();

}  // namespace sim

// For the platform's own rooms.
namespace sim::internal {

// The attached device's root folder, open from the attach (where its checks ran) to the process's
// end, so that each file's folder is found below it without opening the root again; -1 when none.
int deviceRootFd();

// resolve() as a plain string, for the services' hot paths: a path with no ".", ".." or empty
// component is joined to the root as it is, without building path objects. Empty when no process
// is attached.
std::string resolvedString(std::string_view systemPath);
// Whether a system path is absolute with no empty, "." or ".." part: normalising leaves it as it is.
bool isPlainSystemPath(std::string_view systemPath);

// The application object, and a relaunch requested on it.
host::rt::Object* sharedApplication();
void requestRelaunch();

}  // namespace sim::internal
