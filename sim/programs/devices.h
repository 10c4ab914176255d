// Simulated devices as the tools name them: a folder, or a name in the devices folder, and the
// commands that make, erase, delete, list and describe them.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sim::cli {

// Where named devices live: $ORVESSA_DEVICES, else $XDG_DATA_HOME/orvessa/devices, else
// ~/.local/share/orvessa/devices.
std::filesystem::path devicesFolder();

// A device as the user gave it: a name (letters, digits, '.', '-', '_', not starting with '.')
// is a device in the devices folder; anything with a '/' is a folder ("./phone" for one here).
// Throws std::invalid_argument when it is neither. A name is checked in the devices folder (see
// devices_folder.h): std::runtime_error when the folder or the entry is refused. With Make, an
// absent devices folder is made, for a device that is to be made.
enum class DevicesFolderUse { Existing, Make };
std::filesystem::path deviceFolder(const std::string& given, DevicesFolderUse use = DevicesFolderUse::Existing);

// Why a session may not take `given` as its device: a name (no '/') of no device in the devices
// folder, with the nearest name that is one. A folder path is made into a device as it is used, but
// a name is made only by `device create`, so that a typo never starts an empty phone unseen.
std::optional<std::string> unknownDeviceName(const std::string& given);

// The default device: $ORVESSA_DEVICE, or nothing.
std::optional<std::string> defaultDevice();

struct NewDevice {
  std::string version = "8.4";
  std::vector<std::string> without;  // statusbar, simple-timer, activator
  std::string timeZone = "UTC";       // a name of the system's time-zone data
};

// Each writes what it did (or why not) and answers the exit status: 0 done, 1 refused (in use,
// not a device, cannot be written), 2 bad input.
int createDevice(const std::filesystem::path& folder, const NewDevice& wanted, std::ostream& out, std::ostream& err);
int eraseDevice(const std::filesystem::path& folder, std::ostream& out, std::ostream& err);
int deleteDevice(const std::filesystem::path& folder, std::ostream& out, std::ostream& err);
int listDevices(std::ostream& out, std::ostream& err);
int describeDevice(const std::filesystem::path& folder, std::ostream& out, std::ostream& err);

}  // namespace sim::cli
