// The simulated process attached in this OS process, as every part of the platform reads it.
#include <filesystem>
#include <string>

#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/device_config.h"
#include "sim/platform/process/process_state.h"

namespace fs = std::filesystem;

namespace sim {

internal::ProcessState& internal::process() {
  static ProcessState state;
  return state;
}

using internal::process;
using internal::ProcessState;

void atProcessEnd(std::function<void()> cleanup) {
  if (process().attached && cleanup) process().atEnd.push_back(std::move(cleanup));
}

bool attached() { return process().attached; }
const fs::path& deviceRoot() { return process().root; }
const DeviceConfig& deviceConfig() { return process().config; }
bool writesDurable() { return !attached() || deviceConfig().durableWrites; }
std::string_view processName() { return process().name; }

int internal::deviceRootFd() { return process().rootFd; }

fs::path resolve(std::string_view systemPath) {
  ProcessState& state = process();
  if (!state.attached) return {};
  std::string key(systemPath);
  if (auto known = state.resolved.find(key); known != state.resolved.end()) return known->second;
  // Normalise as an absolute path first, so that ".." stops at the device root.
  fs::path inside = fs::path("/" + key).lexically_normal().relative_path();
  if (state.resolved.size() >= 256) state.resolved.clear();  // a bound for paths made up as it runs
  return state.resolved.emplace(std::move(key), state.root / inside).first->second;
}

void setSharedApplication(host::rt::Object* application) { process().application = application; }

bool relaunchRequested() { return process().relaunchRequested; }
void clearRelaunchRequest() { process().relaunchRequested = false; }

namespace internal {

bool isPlainSystemPath(std::string_view systemPath) {
  bool plain = systemPath.size() > 1 && systemPath.front() == '/';
  for (size_t at = 1; plain && at <= systemPath.size();) {
    size_t end = systemPath.find('/', at);
    if (end == std::string_view::npos) end = systemPath.size();
    const std::string_view part = systemPath.substr(at, end - at);
    plain = !part.empty() && part != "." && part != "..";
    at = end + 1;
  }
  return plain;
}

std::string resolvedString(std::string_view systemPath) {
  const ProcessState& state = process();
  if (!state.attached) return {};
  // Only a path that normalising would leave as it is may skip it.
  if (!isPlainSystemPath(systemPath)) return resolve(systemPath).string();
  std::string out = state.root.native();
  if (!out.ends_with('/')) out += '/';
  out.append(systemPath.substr(1));
  return out;
}

host::rt::Object* sharedApplication() { return process().application; }
void requestRelaunch() { process().relaunchRequested = true; }
}  // namespace internal

}  // namespace sim
