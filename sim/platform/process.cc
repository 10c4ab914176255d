// The simulated device (a folder) and the simulated process attached to it.
#include <plist/plist.h>

#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>
#include <system_error>

#include "host/plist.h"
#include "sim/platform/internal.h"
#include "sim/platform/sim.h"

namespace fs = std::filesystem;

namespace sim {
namespace {

// The one simulated process's state: `attached` gates `resolve`, `resolvedString` and
// `atProcessEnd`, and `atEnd` holds cleanups that `endProcess` runs in reverse order of
// registration.
struct ProcessState {
  bool attached = false;
  fs::path root;
  DeviceConfig config;
  std::string name;
  host::rt::Object* application = nullptr;
  bool relaunchRequested = false;
  std::vector<std::function<void()>> atEnd;
};

// A function-local static, so it is built on first use rather than at load.
ProcessState& process() {
  static ProcessState state;
  return state;
}

// For example, a root of "/tmp/dev" gives "/tmp/dev/.sim/device.plist"; `createDevice` writes this
// file and `readDeviceConfig` reads it.
fs::path configPath(const fs::path& root) { return root / ".sim" / "device.plist"; }

}  // namespace

std::string_view internal::platformFolderName() { return ".sim"; }

// Throws at the first folder that cannot be made, before the configuration is written.
void createDevice(const fs::path& root, const DeviceConfig& config) {
  std::error_code ec;
  for (const char* folder : {"var/mobile/Library/Preferences/ByHost", "Library/PreferenceBundles", ".sim"}) {
    fs::create_directories(root / folder, ec);
    if (ec) throw std::runtime_error("cannot make " + (root / folder).string() + ": " + ec.message());
  }
  // Private to this user: the notification transport and the device state live here.
  fs::permissions(root / ".sim", fs::perms::owner_all, fs::perm_options::replace, ec);

  // These five keys are the ones `readDeviceConfig` reads back.
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "systemVersion", plist_new_string(config.systemVersion.c_str()));
  plist_dict_set_item(dict, "hasStatusBar", plist_new_bool(config.hasStatusBar));
  plist_dict_set_item(dict, "hasSimpleTimer", plist_new_bool(config.hasSimpleTimer));
  plist_dict_set_item(dict, "hasActivator", plist_new_bool(config.hasActivator));
  plist_dict_set_item(dict, "hostId", plist_new_string(config.hostId.c_str()));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dict, &xml, &length);
  plist_free(dict);
  // The stream truncates any earlier configuration, and its state is checked only after the write.
  std::ofstream out(configPath(root), std::ios::binary | std::ios::trunc);
  out.write(xml, length);
  plist_to_xml_free(xml);
  if (!out) throw std::runtime_error("cannot write " + configPath(root).string());
}

// Throws when the file is missing or its root is not a dictionary; a key that is absent or of the
// wrong type leaves that field at `DeviceConfig`'s default.
DeviceConfig readDeviceConfig(const fs::path& root) {
  DeviceConfig config;
  std::ifstream in(configPath(root), std::ios::binary);
  if (!in) throw std::runtime_error("no simulated device at " + root.string());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  plist_t dict = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &dict);
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) {
    if (dict) plist_free(dict);
    throw std::runtime_error("unreadable device configuration " + configPath(root).string());
  }
  // A null string value becomes the empty string.
  auto text = [&](const char* key, std::string& into) {
    plist_t node = plist_dict_get_item(dict, key);
    if (node && plist_get_node_type(node) == PLIST_STRING) {
      char* value = nullptr;
      plist_get_string_val(node, &value);
      into = value ? value : "";
      free(value);
    }
  };
  auto flag = [&](const char* key, bool& into) {
    plist_t node = plist_dict_get_item(dict, key);
    if (node && plist_get_node_type(node) == PLIST_BOOLEAN) into = plist_bool_val_is_true(node);
  };
  text("systemVersion", config.systemVersion);
  text("hostId", config.hostId);
  flag("hasStatusBar", config.hasStatusBar);
  flag("hasSimpleTimer", config.hasSimpleTimer);
  flag("hasActivator", config.hasActivator);
  plist_free(dict);
  return config;
}

// Does nothing when no process is attached, so calling it twice is harmless.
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
  state.application = nullptr;
  state.relaunchRequested = false;
  // Cleared before the cleanups run, so `atProcessEnd` called from a cleanup adds nothing.
  state.attached = false;
  // Only now that nothing of the process points into it may code be unloaded.
  std::vector<std::function<void()>> cleanups = std::move(state.atEnd);
  state.atEnd.clear();
  for (auto cleanup = cleanups.rbegin(); cleanup != cleanups.rend(); ++cleanup) (*cleanup)();
}

// Ignored when no process is attached or `cleanup` is empty, so a caller registers only after
// `attachProcess`.
void atProcessEnd(std::function<void()> cleanup) {
  if (process().attached && cleanup) process().atEnd.push_back(std::move(cleanup));
}

// Any current process is ended first, which runs its cleanups.
void attachProcess(const fs::path& root, std::string_view processName) {
  endProcess();
  ProcessState& state = process();
  // Read before any field changes: if it throws, the process stays detached and `root` keeps its
  // old value.
  state.config = readDeviceConfig(root);
  fs::path newRoot = fs::absolute(root).lexically_normal();
  // The clock is reset only for a new device; attaching again to the same root keeps it.
  if (newRoot != state.root) internal::resetClock();
  state.root = newRoot;
  state.name = std::string(processName);
  state.attached = true;
  internal::registerPlatformClasses();
}

bool attached() { return process().attached; }
const fs::path& deviceRoot() { return process().root; }
const DeviceConfig& deviceConfig() { return process().config; }
std::string_view processName() { return process().name; }

// Returns an empty path when detached. For example, "/../etc/x" normalises to "/etc/x", then to
// "etc/x", giving root/etc/x.
fs::path resolve(std::string_view systemPath) {
  const ProcessState& state = process();
  if (!state.attached) return {};
  // Normalise as an absolute path first, so that ".." stops at the device root.
  fs::path inside = fs::path("/" + std::string(systemPath)).lexically_normal().relative_path();
  return state.root / inside;
}

void setSharedApplication(host::rt::Object* application) { process().application = application; }
bool relaunchRequested() { return process().relaunchRequested; }
void clearRelaunchRequest() { process().relaunchRequested = false; }

namespace internal {

// With a root of "/dev1", "/var/mobile" becomes "/dev1/var/mobile" by plain concatenation;
// "/a/./b", "/a//b" or "/" go through `resolve` instead.
std::string resolvedString(std::string_view systemPath) {
  const ProcessState& state = process();
  if (!state.attached) return {};
  // Only a path that normalising would leave as it is may skip it.
  bool plain = systemPath.size() > 1 && systemPath.front() == '/';
  // The bound `at <= size` also checks the empty part after a trailing slash, so "/a/" is not
  // plain.
  for (size_t at = 1; plain && at <= systemPath.size();) {
    size_t end = systemPath.find('/', at);
    if (end == std::string_view::npos) end = systemPath.size();
    const std::string_view part = systemPath.substr(at, end - at);
    plain = !part.empty() && part != "." && part != "..";
    at = end + 1;
  }
  if (!plain) return resolve(systemPath).string();
  std::string out = state.root.native();
  if (!out.ends_with('/')) out += '/';
  out.append(systemPath.substr(1));
  return out;
}

host::rt::Object* sharedApplication() { return process().application; }
void requestRelaunch() { process().relaunchRequested = true; }
}  // namespace internal

}  // namespace sim
