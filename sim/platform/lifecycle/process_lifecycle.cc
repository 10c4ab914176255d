// The simulated device (a folder) and the simulated process attached to it.
//
// Whoever can change a device's .sim can post into its processes and choose the files they write,
// so the platform's own folders and files there are checked before anything uses them: each step
// opened without following a link (and reached from the last one's descriptor, so a link swapped
// in afterwards is not followed either), this user's, and closed to everyone else.
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>
#include <system_error>

#include "host/plist.h"
#include "sim/platform/files/lock_waits.h"
#include "sim/platform/files/preference_stores.h"
#include "sim/platform/lifecycle/clock_setting.h"
#include "sim/platform/lifecycle/device_setup.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/plist/plist_files.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/call_record.h"
#include "sim/platform/process/device_config.h"
#include "sim/platform/process/notifications.h"
#include "sim/platform/process/private_folder.h"
#include "sim/platform/process/process_state.h"
#include "sim/platform/process/run_loop.h"
#include "sim/platform/process/timer_class.h"
#include "sim/platform/runtime/object_state.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "sim/platform/services/bundles.h"
#include "sim/platform/services/device_clock.h"
#include "sim/platform/services/platform_classes.h"
#include "sim/platform/services/status_bar_view.h"
#include "sim/platform/services/toggle_events.h"

namespace fs = std::filesystem;

namespace sim {
namespace {

using internal::cannotOpen;
using internal::Descriptor;
using internal::noDevice;
using internal::octal;
using internal::ownerProblem;
using internal::process;
using internal::ProcessState;
using internal::reasonOf;
using internal::refuse;

constexpr const char* kConfigName = "device.plist";

[[noreturn]] void unreadableConfig(const fs::path& root, const std::string& why) {
  throw std::runtime_error("unreadable device configuration " + (root / ".sim" / kConfigName).string() + ": " + why);
}

// The device folder itself. It is the user's own or root's (a folder made for them), and nobody
// else may write in it, sticky bit or not: whoever can add an entry there can put a `var` or a
// `Library` of theirs in place of one that is missing (as while a device is erased or made), and
// the phone's files then go where they choose. A link to it is followed, as any path the user names
// is, except one that another user planted in a shared sticky folder (/tmp), which the kernel's
// protected_symlinks would not follow either; what is below it is never followed. `madeNow`: this
// call made the folder, so it is made the user's alone (0700), whatever the umask let through.
int openDeviceRoot(const fs::path& root, bool madeNow = false) {
  struct stat entry {};
  if (::lstat(root.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode) && entry.st_uid != ::geteuid()) {
    struct stat folder {};
    const fs::path parent = root.has_parent_path() ? root.parent_path() : fs::path(".");
    if (::stat(parent.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) &&
        entry.st_uid != folder.st_uid)
      refuse(root, root.string() + " is a link of uid " + std::to_string(entry.st_uid) + " in a folder shared with others");
  }
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) noDevice(root, "no such folder");
    cannotOpen(root, "", errno);
  }
  Descriptor guard(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) cannotOpen(root, "", errno);
  if (info.st_uid != ::geteuid() && info.st_uid != 0) refuse(root, ownerProblem(root.string(), info.st_uid));
  if (madeNow && (info.st_mode & 077) && ::fchmod(fd, info.st_mode & 0700) == 0) info.st_mode &= 0700;
  if (info.st_mode & (S_IWGRP | S_IWOTH))
    refuse(root, root.string() + " is writable by other users (mode " + octal(info.st_mode) + ")");
  return guard.release();
}

// A host identifier names a file of the current-host store: a plain name that reaches no other
// folder (the rule the preferences apply to domains).
bool isPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// The configuration in the platform folder open as `platformFd`. It is written only by
// createDevice, so a value of the wrong type means the file was damaged or made by someone else:
// the device is refused rather than run with a configuration nobody chose. Absent keys keep their
// defaults.
DeviceConfig readConfigAt(int platformFd, const fs::path& root) {
  const std::string shown = (root / ".sim" / kConfigName).string();
  struct stat info {};
  if (::fstatat(platformFd, kConfigName, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) noDevice(root, "no .sim/device.plist");
    unreadableConfig(root, reasonOf(errno));
  }
  if (S_ISLNK(info.st_mode)) refuse(root, shown + " is a symbolic link");
  if (!S_ISREG(info.st_mode)) refuse(root, shown + " is not a regular file");
  if (info.st_uid != ::geteuid()) refuse(root, ownerProblem(shown, info.st_uid));
  if (info.st_mode & (S_IWGRP | S_IWOTH))
    refuse(root, shown + " is writable by other users (mode " + octal(info.st_mode) + ")");

  std::string reason;
  std::optional<std::string> bytes = internal::readFileAt(platformFd, kConfigName, &reason);
  if (!bytes) unreadableConfig(root, reason.empty() ? "not a regular file" : reason);
  std::unique_ptr<void, void (*)(void*)> dict(internal::parseGuarded(*bytes, &reason),
                                              [](void* node) { plist_free(static_cast<plist_t>(node)); });
  if (!dict) unreadableConfig(root, reason.empty() ? "not a property list" : reason);
  if (plist_get_node_type(static_cast<plist_t>(dict.get())) != PLIST_DICT) unreadableConfig(root, "not a dictionary");

  DeviceConfig config;
  auto item = [&](const char* key, plist_type type, const char* what) -> plist_t {
    plist_t node = plist_dict_get_item(static_cast<plist_t>(dict.get()), key);
    if (node && plist_get_node_type(node) != type) unreadableConfig(root, std::string(key) + " is not " + what);
    return node;
  };
  auto text = [&](const char* key, std::string& into) {
    if (plist_t node = item(key, PLIST_STRING, "a string")) {
      uint64_t length = 0;
      const char* value = plist_get_string_ptr(node, &length);
      into.assign(value ? value : "", value ? length : 0);
    }
  };
  auto flag = [&](const char* key, bool& into) {
    if (plist_t node = item(key, PLIST_BOOLEAN, "a boolean")) into = plist_bool_val_is_true(node);
  };
  text("systemVersion", config.systemVersion);
  text("hostId", config.hostId);
  if (!isPlainName(config.hostId)) unreadableConfig(root, "hostId is not a plain name");
  flag("hasStatusBar", config.hasStatusBar);
  flag("hasSimpleTimer", config.hasSimpleTimer);
  flag("hasActivator", config.hasActivator);
  flag("durableWrites", config.durableWrites);
  text("timeZone", config.timeZone);
  if (plist_t node = item("clockStart", PLIST_UINT, "an integer")) {
    uint64_t start = 0;
    plist_get_uint_val(node, &start);
    config.clockStart = static_cast<int64_t>(start);  // libplist keeps a negative integer so
    if (config.clockStart < DeviceConfig::kEarliestClockStart || config.clockStart > DeviceConfig::kLatestClockStart)
      unreadableConfig(root, "clockStart " + std::to_string(config.clockStart) +
                                 " is out of range: a device's clock starts in the years 1970 to 9999 (" +
                                 std::to_string(DeviceConfig::kEarliestClockStart) + " to " +
                                 std::to_string(DeviceConfig::kLatestClockStart) + " seconds from 1970 UTC)");
  }
  if (timeZoneProblem(config.timeZone)) unreadableConfig(root, "timeZone names no known time zone");
  return config;
}

// The folder `relative` of a device, each step made and opened below the last without following a
// link: nothing is made through one. A link the user put on the way to the phone's own folders is
// left as it is (the writers do not write through it either, and say so), so that a device with
// one still runs: -1 then. With `refuseLinks` (a file put into the device), it is refused by name.
// Returns the last folder's descriptor.
int makePhoneFolder(int rootFd, const fs::path& root, const fs::path& relative, bool refuseLinks) {
  Descriptor dir(::dup(rootFd));
  fs::path shown = root;
  for (const fs::path& part : relative) {
    if (dir.get() < 0) cannotOpen(root, shown.string(), errno);
    shown /= part;
    if (::mkdirat(dir.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot make " + shown.string() + ": " + reasonOf(errno));
    const int next = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int error = errno;
      struct stat info {};
      if (::fstatat(dir.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        if (!refuseLinks) return -1;
        refuse(root, shown.string() + " is a symbolic link; nothing is made through it");
      }
      cannotOpen(root, shown.string(), error);
    }
    dir = Descriptor(next);
  }
  return dir.release();
}

}  // namespace

void createDevice(const fs::path& root, const DeviceConfig& config) {
  if (!isPlainName(config.hostId))
    throw std::runtime_error("cannot make device " + root.string() + ": the host identifier \"" + config.hostId +
                             "\" is not a plain name");
  if (!host::plist::canCarry(config.systemVersion))
    throw std::runtime_error("cannot make device " + root.string() + ": the system version cannot be stored");
  if (std::optional<std::string> problem = timeZoneProblem(config.timeZone))
    throw std::runtime_error("cannot make device " + root.string() + ": " + *problem);
  std::error_code ec;
  const bool existed = fs::exists(root, ec);
  fs::create_directories(root, ec);
  if (ec) throw std::runtime_error("cannot make " + root.string() + ": " + ec.message());
  const Descriptor rootFd(openDeviceRoot(root, !existed));
  for (const char* folder : {"var/mobile/Library/Preferences/ByHost", "Library/PreferenceBundles"})
    if (const int made = makePhoneFolder(rootFd.get(), root, folder, false); made >= 0) ::close(made);
  const Descriptor platformFd(
      internal::openPrivateFolder(rootFd.get(), root, std::string(internal::platformFolderName()), internal::PrivateFolder::Make));
  internal::openNotifyFolders(platformFd.get(), root, internal::PrivateFolder::Make, false);

  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "systemVersion", plist_new_string(config.systemVersion.c_str()));
  plist_dict_set_item(dict, "hasStatusBar", plist_new_bool(config.hasStatusBar));
  plist_dict_set_item(dict, "hasSimpleTimer", plist_new_bool(config.hasSimpleTimer));
  plist_dict_set_item(dict, "hasActivator", plist_new_bool(config.hasActivator));
  plist_dict_set_item(dict, "durableWrites", plist_new_bool(config.durableWrites));
  plist_dict_set_item(dict, "hostId", plist_new_string(config.hostId.c_str()));
  plist_dict_set_item(dict, "timeZone", plist_new_string(config.timeZone.c_str()));
  plist_dict_set_item(dict, "clockStart", plist_new_uint(static_cast<uint64_t>(config.clockStart)));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dict, &xml, &length);
  plist_free(dict);
  std::string reason;
  const bool written = xml && internal::replaceFileAt(platformFd.get(), kConfigName, std::string_view(xml, length), 0600, &reason);
  if (xml) plist_to_xml_free(xml);
  if (!written)
    throw std::runtime_error("cannot write " + (root / ".sim" / kConfigName).string() + (reason.empty() ? "" : ": " + reason));
}

void installDeviceFile(const fs::path& root, const fs::path& relative, std::string_view bytes) {
  const Descriptor rootFd(openDeviceRoot(root));
  const Descriptor folder(makePhoneFolder(rootFd.get(), root, relative.parent_path(), true));
  std::string reason;
  if (!internal::replaceFileAt(folder.get(), relative.filename().string(), bytes, 0600, &reason))
    throw std::runtime_error("cannot write " + (root / relative).string() + (reason.empty() ? "" : ": " + reason));
}

DeviceConfig readDeviceConfig(const fs::path& root) {
  const Descriptor rootFd(openDeviceRoot(root));
  const Descriptor platformFd(
      internal::openPrivateFolder(rootFd.get(), root, std::string(internal::platformFolderName()), internal::PrivateFolder::Check));
  return readConfigAt(platformFd.get(), root);
}

void endProcess() {
  ProcessState& state = process();
  if (!state.attached) return;
  internal::resetStatusBar();
  internal::resetRunLoop();
  internal::resetTimers();
  internal::resetAlerts();
  internal::resetNotifications();
  internal::resetPreferences();
  internal::resetActivator();
  internal::resetBundles();
  internal::resetRuntime();
  internal::resetCallRecord();
  internal::resetLockWaits();
  state.application = nullptr;
  state.relaunchRequested = false;
  state.attached = false;
  if (state.rootFd >= 0) ::close(state.rootFd);
  state.rootFd = -1;
  state.resolved.clear();
  // Only now that nothing of the process points into it may code be unloaded.
  std::vector<std::function<void()>> cleanups = std::move(state.atEnd);
  state.atEnd.clear();
  for (auto cleanup = cleanups.rbegin(); cleanup != cleanups.rend(); ++cleanup) (*cleanup)();
}

void attachProcess(const fs::path& root, std::string_view processName) {
  endProcess();
  ProcessState& state = process();
  {
    const Descriptor rootFd(openDeviceRoot(root));
    const Descriptor platformFd(internal::openPrivateFolder(rootFd.get(), root, std::string(internal::platformFolderName()),
                                                            internal::PrivateFolder::Check));
    DeviceConfig config = readConfigAt(platformFd.get(), root);
    // Refused here, not found out at the first post: a device whose notifications others can reach
    // is not run at all.
    internal::openNotifyFolders(platformFd.get(), root, internal::PrivateFolder::Open, true);
    state.config = std::move(config);
    state.rootFd = ::fcntl(rootFd.get(), F_DUPFD_CLOEXEC, 0);
  }
  fs::path newRoot = fs::absolute(root).lexically_normal();
  if (newRoot != state.root) internal::resetClock();
  state.root = newRoot;
  state.name = std::string(processName);
  state.attached = true;
  internal::registerPlatformClasses();
}


namespace {
const host::rt::Message<void(host::rt::Object*)> significantTimeChange{"applicationSignificantTimeChange:"};

// The clock set by the user: kept in the device's file first (a relaunch reads it), then told to
// the application object on the run loop, as a phone does.
std::optional<std::string> setRunningClock(DeviceConfig config) {
  ProcessState& state = process();
  if (config.clockStart < DeviceConfig::kEarliestClockStart || config.clockStart > DeviceConfig::kLatestClockStart)
    return "the clock cannot be set to that moment on this device";
  createDevice(state.root, config);
  state.config = std::move(config);
  if (state.application)
    internal::performOnMainLoop([] {
      host::rt::Object* application = internal::sharedApplication();
      significantTimeChange.send(application, application);
    });
  return std::nullopt;
}
}  // namespace

std::optional<std::string> setWallClock(int64_t instant) {
  if (!attached()) return "no device is running";
  DeviceConfig config = process().config;
  // The run loop's clock is left alone: only where the wall clock starts from moves.
  config.clockStart = instant - std::llround(loop::now());
  return setRunningClock(std::move(config));
}

std::optional<std::string> setTimeZone(std::string_view zone) {
  if (!attached()) return "no device is running";
  if (std::optional<std::string> problem = timeZoneProblem(zone)) return problem;
  DeviceConfig config = process().config;
  config.timeZone = std::string(zone);
  return setRunningClock(std::move(config));
}


}  // namespace sim
