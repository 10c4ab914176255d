// The tools' own small files in a device's .sim, and property-list files outside any device.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/plist.h"

namespace sim {

// Small files of the tools' own in the device's .sim (the shell's history), read and replaced
// atomically relative to the checked folder, never through a link. `name` is a plain file name.
std::optional<std::string> readDeviceStateFile(const std::filesystem::path& root, std::string_view name);
bool writeDeviceStateFile(const std::filesystem::path& root, std::string_view name, std::string_view bytes,
                          std::string* reason = nullptr);

// A property-list file on this machine (not inside a device), read behind the same guards as the
// device's files: a dictionary, or nothing with `reason`.
std::optional<host::plist::Dictionary> readDictionaryFile(const std::filesystem::path& path, std::string* reason = nullptr);

}  // namespace sim
