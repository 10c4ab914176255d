// Making a device, and what it is.
#pragma once

#include <filesystem>
#include <string_view>

#include "sim/platform/process/device_config.h"

namespace sim {

// Makes `root` a device: its folders and its configuration. An existing device is updated.
// Throws std::runtime_error when the folder cannot be made.
void createDevice(const std::filesystem::path& root, const DeviceConfig& config);
DeviceConfig readDeviceConfig(const std::filesystem::path& root);
// Puts a file of the phone's own system (`relative` to the device root, as the settings pane's
// bundle) in a device: the folders on the way made and opened without following a link, the file
// replaced atomically. Throws std::runtime_error naming a link on the way or what failed.
void installDeviceFile(const std::filesystem::path& root, const std::filesystem::path& relative, std::string_view bytes);

}  // namespace sim
