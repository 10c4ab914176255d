// The attached process's state, which only the process's own start and end change.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/runtime.h"
#include "sim/platform/process/device_config.h"

namespace sim::internal {

struct ProcessState {
  bool attached = false;
  std::filesystem::path root;
  DeviceConfig config;
  std::string name;
  host::rt::Object* application = nullptr;
  bool relaunchRequested = false;
  std::vector<std::function<void()>> atEnd;
  int rootFd = -1;
  // System paths resolved before: the same few paths are resolved on every step, and normalising
  // one costs more than the file operation it serves.
  std::unordered_map<std::string, std::filesystem::path> resolved;
};

ProcessState& process();

}  // namespace sim::internal
