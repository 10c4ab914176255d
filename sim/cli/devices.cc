/*
 * Command handlers for the simulator's device subcommands, which create, erase, delete, list and
 * describe simulated device folders. A folder counts as a device when it holds .sim/device.plist.
 * Erase and delete first refuse a folder that is not a device or whose home-screen lock is held by
 * a simulator. Each handler writes its message to out or err and returns an exit status: 0 when
 * done, 1 when refused or failed, and 2 from create for an unknown piece name. Names, paths and
 * error texts are printed through shown().
 */
#include "sim/cli/devices.h"

#include <algorithm>
#include <iomanip>

#include "settings/settings_file.h"
#include "sim/cli/vocabulary.h"
#include "sim/device/settings_bundle.h"
#include "sim/platform/sim.h"

namespace sim::cli {
namespace {

namespace fs = std::filesystem;

// Errors while checking are ignored, so an unreachable folder counts as no device.
bool isDevice(const fs::path& folder) {
  std::error_code ignored;
  return fs::exists(folder / ".sim" / "device.plist", ignored);
}

// Takes the holder as deviceLockHolder reports it: a positive value is shown as a pid, a negative
// one as running without a pid, and zero as idle.
std::string usedBy(long holder) {
  return holder > 0 ? "running (pid " + std::to_string(holder) + ")" : holder < 0 ? "running" : "idle";
}

// Refuses a folder that is no device, or one whose home screen runs: its simulator would lose
// the files under it.
int refuseUnlessIdleDevice(const fs::path& folder, std::ostream& err, const char* doing) {
  if (!isDevice(folder)) {
    err << "orvessa-sim: " << shown(folder.string()) << " is not a simulated device (no .sim/device.plist); nothing to " << doing << "\n";
    return 1;
  }
  // Any nonzero holder means some simulator holds the device. The pid is printed only when the
  // holder is positive.
  if (long holder = deviceLockHolder(folder)) {
    err << "orvessa-sim: the device " << shown(folder.string()) << " is in use by another simulator"
        << (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string()) << "; nothing to " << doing << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int createDevice(const fs::path& folder, const NewDevice& wanted, std::ostream& out, std::ostream& err) {
  if (isDevice(folder)) {
    err << "orvessa-sim: " << shown(folder.string()) << " is a device already ('device erase' starts it afresh)\n";
    return 1;
  }
  DeviceConfig config;
  config.systemVersion = wanted.version;
  // Each name in without switches off one piece. A name outside the three known ones stops
  // creation with status 2 and a nearest-name suggestion, before any file is written.
  for (const std::string& piece : wanted.without) {
    if (piece == "statusbar") config.hasStatusBar = false;
    else if (piece == "simple-timer") config.hasSimpleTimer = false;
    else if (piece == "activator") config.hasActivator = false;
    else {
      err << "orvessa-sim: unknown piece '" << shown(piece) << "'" << didYouMean(piece, {"statusbar", "simple-timer", "activator"})
          << " (see orvessa-sim device create --help)\n";
      return 2;
    }
  }
  // Failures while creating files or installing the settings bundle arrive as exceptions and
  // become status 1.
  try {
    sim::createDevice(folder, config);
    device::installSettingsBundle(folder);
  } catch (const std::exception& error) {
    err << "orvessa-sim: " << shown(error.what()) << "\n";
    return 1;
  }
  out << "created " << shown(folder.string()) << " (system " << shown(config.systemVersion) << ")\n";
  return 0;
}

int eraseDevice(const fs::path& folder, std::ostream& out, std::ostream& err) {
  if (int refused = refuseUnlessIdleDevice(folder, err, "erase")) return refused;
  try {
    // The config is read before anything is removed, because its values are needed to rebuild the
    // device afterwards.
    const DeviceConfig config = readDeviceConfig(folder);
    // Held while the files go, so that no simulator starts on a half-erased device.
    DeviceLock lock(folder);
    // Another simulator can still take the lock between the idle check above and this point;
    // held() catches that case, and then nothing has been removed yet.
    if (!lock.held()) {
      err << "orvessa-sim: the device " << shown(folder.string()) << " is in use by another simulator; nothing erased\n";
      return 1;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      // Everything in the device folder except .sim is removed.
      if (entry.path().filename() != ".sim") fs::remove_all(entry.path());
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(folder / ".sim")) {
      const std::string name = entry.path().filename().string();
      // Inside .sim, only device.plist and home-screen.lock are kept; all other state there is
      // removed.
      if (name != "device.plist" && name != "home-screen.lock") fs::remove_all(entry.path());
    }
    // The device is rebuilt from the saved config, so the system version and pieces survive while
    // settings and history do not.
    sim::createDevice(folder, config);
    device::installSettingsBundle(folder);
  } catch (const std::exception& error) {
    err << "orvessa-sim: " << shown(error.what()) << "\n";
    return 1;
  }
  out << "erased " << shown(folder.string()) << ": no settings, no history; the system version and pieces stay\n";
  return 0;
}

int deleteDevice(const fs::path& folder, std::ostream& out, std::ostream& err) {
  if (int refused = refuseUnlessIdleDevice(folder, err, "delete")) return refused;
  std::error_code failed;
  // With an error code, remove_all reports failure instead of throwing; some files may already be
  // gone when it fails.
  fs::remove_all(folder, failed);
  if (failed) {
    err << "orvessa-sim: cannot delete " << shown(folder.string()) << ": " << failed.message() << "\n";
    return 1;
  }
  out << "deleted " << shown(folder.string()) << "\n";
  return 0;
}

int listDevices(std::ostream& out, std::ostream&) {
  const fs::path folder = devicesFolder();
  std::vector<fs::path> devices;
  std::error_code ignored;
  // Any error while opening or stepping through the folder ends the scan quietly, so a missing or
  // unreadable devices folder lists as empty.
  for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored))
    if (isDevice(it->path())) devices.push_back(it->path());
  // Sorted by path, so the listing order is the same from run to run.
  std::sort(devices.begin(), devices.end());
  if (devices.empty()) {
    out << "no devices in " << shown(folder.string()) << " ('orvessa-sim device create NAME' makes one)\n";
    return 0;
  }
  // The default device is matched by folder name and marked with "*".
  const std::optional<std::string> chosen = defaultDevice();
  for (const fs::path& device : devices) {
    std::string version = "?";
    try {
      version = readDeviceConfig(device).systemVersion;
    } catch (const std::exception&) {
      // A device whose config cannot be read is still listed, with "(unreadable)" as its version.
      version = "(unreadable)";
    }
    const std::string name = device.filename().string();
    // Names are padded to 20 columns and versions to 8, so the columns line up as long as values
    // fit those widths.
    out << (chosen && *chosen == name ? "* " : "  ") << std::left << std::setw(20) << shown(name) << " system "
        << std::setw(8) << shown(version) << " " << usedBy(deviceLockHolder(device)) << "\n";
  }
  out << "(in " << shown(folder.string()) << (chosen ? "; * is $ORVESSA_DEVICE" : "") << ")\n";
  return 0;
}

int describeDevice(const fs::path& folder, std::ostream& out, std::ostream& err) {
  DeviceConfig config;
  try {
    config = readDeviceConfig(folder);
  } catch (const std::exception& error) {
    err << "orvessa-sim: " << shown(error.what()) << "\n";
    return 1;
  }
  // kSettingsPath is the absolute path on the phone; relative_path drops its root, so the path
  // lands under the device folder.
  const fs::path settings = folder / fs::path(orvessa::settings::kSettingsPath).relative_path();
  std::string reason;
  std::optional<host::plist::Dictionary> file = readDictionaryFile(settings, &reason);
  std::error_code ignored;
  // There are three states: a readable file shows its key count; a path with nothing there,
  // checked with symlink_status so that a dangling link still counts as present, shows "none";
  // anything else shows "unreadable" with the reason.
  std::string settingsText = file                                             ? std::to_string(file->size()) + " key(s)"
                             : fs::symlink_status(settings, ignored).type() == fs::file_type::not_found ? "none"
                                                                              : "unreadable (" + reason + ")";
  auto piece = [](bool has) { return has ? "yes" : "no"; };
  // The folder is shown as an absolute path with "." and ".." parts removed.
  out << "device       " << shown(fs::absolute(folder).lexically_normal().string()) << "\n"
      << "system       " << shown(config.systemVersion) << "\n"
      << "status bar   " << piece(config.hasStatusBar) << "   simple timer " << piece(config.hasSimpleTimer)
      << "   activator " << piece(config.hasActivator) << "\n"
      << "host id      " << shown(config.hostId) << "\n"
      << "settings     " << shown(settingsText) << "  " << shown(settings.string()) << "\n"
      << "home screen  " << usedBy(deviceLockHolder(folder)) << "\n";
  return 0;
}

}  // namespace sim::cli
