/*
 * Turns what the user gives for a device into its folder. A word is a device name inside the
 * devices folder, which comes from $ORVESSA_DEVICES, then $XDG_DATA_HOME, then $HOME (or /tmp).
 * Anything with a slash is a path and is taken as given. $ORVESSA_DEVICE names the default device.
 */
#include <cstdlib>
#include <stdexcept>

#include "sim/programs/devices.h"
#include "sim/files/devices_folder.h"
#include "sim/language/vocabulary.h"

namespace sim::cli {

std::filesystem::path devicesFolder() {
  if (const char* own = std::getenv("ORVESSA_DEVICES"); own && *own) return own;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::filesystem::path(data) / "orvessa/devices";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".local/share/orvessa/devices";
}

// An empty name throws. So does a name over 100 characters, one starting with '.', or one with any
// other character: "my phone" or ".." must be written as a path such as ./my phone.
std::filesystem::path deviceFolder(const std::string& given, DevicesFolderUse use) {
  if (given.empty()) throw std::invalid_argument("an empty device name");
  if (given.find('/') != std::string::npos) return given;
  bool plain = given.front() != '.' && given.size() <= 100;
  for (char c : given)
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_');
  if (!plain)
    throw std::invalid_argument("'" + shown(given) + "' is neither a device name (letters, digits, '.', '-', '_') nor a folder (write ./" +
                                shown(given) + " for one here)");
  // A name is reached through the checked devices folder: nobody else can have put a link or a
  // folder of theirs there, so the path stays what was checked.
  const std::filesystem::path folder = devicesFolder();
  // When open yields no folder, the entry goes unchecked and the path is still returned.
  if (std::optional<DevicesFolder> devices = DevicesFolder::open(folder, use == DevicesFolderUse::Make))
    devices->checkDeviceEntry(given);
  return folder / given;
}

std::optional<std::string> defaultDevice() {
  const char* device = std::getenv("ORVESSA_DEVICE");
  if (!device || !*device) return std::nullopt;
  return std::string(device);
}

}  // namespace sim::cli
