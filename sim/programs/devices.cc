/*
 * Carries out the device subcommands: create, erase, delete, list, info, and the hint for an
 * unknown name. Erase and delete first go through openOwnDevice, which keeps descriptors for the
 * device folder's parent and for the folder itself. Later removal then works on the entry that was
 * checked, not on a path that could meanwhile name a link. Status 2 marks a refused argument, 1 a
 * device that cannot be used or a failure, and 0 success. Refusals go to err, prefixed with the
 * tool's name.
 */
#include "sim/programs/devices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <regex>
#include <string_view>
#include <utility>

#include "settings/settings_file.h"
#include "sim/device/settings_bundle.h"
#include "sim/files/devices_folder.h"
#include "sim/files/remove_tree.h"
#include "sim/language/vocabulary.h"
#include "sim/platform/files/device_lock.h"
#include "sim/platform/files/device_state_files.h"
#include "sim/platform/lifecycle/device_setup.h"
#include "sim/platform/process/device_config.h"
#include "sim/platform/services/device_clock.h"

namespace sim::cli {
namespace {

namespace fs = std::filesystem;

// A descriptor closed when it goes.
struct Descriptor {
  // -1 stands for no descriptor; the destructor closes only values of 0 or more.
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int given) : fd(given) {}
  Descriptor(const Descriptor&) = delete;
  // The source is left at -1, so exactly one of the two closes the descriptor.
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  // Swapping hands the target's old descriptor to `other`, which closes it when it is destroyed.
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A device folder as erase and delete take it: reached from its parent without following a link
// at its end, this user's, holding a platform folder with a configuration (neither a link).
struct OwnDevice {
  // parent stays open so that delete can remove `name` relative to it; root is that entry opened
  // with O_NOFOLLOW.
  Descriptor parent, root;
  std::string name;  // in the parent
};

// lstat keeps a link at .sim or at device.plist from counting as a device, but a link at `folder`
// itself is followed; the listings skip such links themselves.
bool isDevice(const fs::path& folder) {
  struct stat info {};
  return ::lstat((folder / ".sim").c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         ::lstat((folder / ".sim" / "device.plist").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A positive holder is a pid (412 gives "running (pid 412)"); a negative one is a holder without a
// known pid; zero is "idle".
std::string usedBy(long holder) {
  return holder > 0 ? "running (pid " + std::to_string(holder) + ")" : holder < 0 ? "running" : "idle";
}

// Opens the device folder `folder` for erase or delete, or says why not: only what is a device
// folder of the user's goes, never what a link names.
std::optional<OwnDevice> openOwnDevice(const fs::path& folder, std::ostream& err, const char* doing) {
  // Normalising makes "x/y/." and "x/y/" alike. For "/x/y/" the filename is empty, so `end`
  // becomes "/x/y" and the name is "y".
  const fs::path whole = fs::absolute(folder).lexically_normal();
  const fs::path end = whole.has_filename() ? whole : whole.parent_path();
  auto refuse = [&](const std::string& why) -> std::optional<OwnDevice> {
    err << "orvessa-sim: " << shown(folder.string()) << " " << why << "; nothing to " << doing << "\n";
    return std::nullopt;
  };
  // The root itself has no name in a parent and is refused.
  if (end == end.root_path()) return refuse("is not a simulated device");
  OwnDevice device;
  device.name = end.filename().string();
  device.parent = Descriptor(::open(end.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  // errno comes from whichever call failed: a missing parent folder also gives ENOENT and so also
  // reads as "no such device".
  if (device.parent.fd < 0 || ::fstatat(device.parent.fd, device.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // Nothing at that name (deleted already, say): no device, rather than something that is not one.
    if (errno == ENOENT) {
      err << "orvessa-sim: no such device: " << shown(folder.string()) << "; nothing to " << doing << "\n";
      return std::nullopt;
    }
    return refuse("cannot be reached: " + std::string(std::strerror(errno)));
  }
  if (S_ISLNK(info.st_mode)) return refuse("is a symbolic link, not a device folder (name the folder it points to)");
  if (!S_ISDIR(info.st_mode)) return refuse("is not a simulated device (not a folder)");
  // Only a folder owned by the effective user may go.
  if (info.st_uid != ::geteuid())
    return refuse("belongs to uid " + std::to_string(info.st_uid) + ", not to you (uid " + std::to_string(::geteuid()) + ")");
  // O_NOFOLLOW on the name just checked: if a link took its place in between, the open fails
  // rather than following it.
  device.root = Descriptor(::openat(device.parent.fd, device.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (device.root.fd < 0) return refuse("cannot be opened: " + std::string(std::strerror(errno)));
  // platform is closed on return; it only proves that .sim is a real folder holding a regular
  // device.plist.
  const Descriptor platform(::openat(device.root.fd, ".sim", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (platform.fd < 0 || ::fstatat(platform.fd, "device.plist", &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
    return refuse("is not a simulated device (no .sim/device.plist)");
  // Any nonzero holder refuses; zero lets the operation go on.
  if (long holder = deviceLockHolder(folder))
    return refuse("is in use by another simulator" + (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string()));
  return std::optional<OwnDevice>(std::move(device));
}

}  // namespace

// Checks in this order: an existing device (1), the version (2), the zone (2), then each piece
// name (2). Nothing is written before all of them pass.
int createDevice(const fs::path& folder, const NewDevice& wanted, std::ostream& out, std::ostream& err) {
  if (isDevice(folder)) {
    err << "orvessa-sim: " << shown(folder.string()) << " is a device already ('device erase' starts it afresh)\n";
    return 1;
  }
  if (!isSystemVersion(wanted.version)) {
    err << "orvessa-sim: not a system version: '" << shown(wanted.version) << "' (numbers with dots: 8.4, 8.1.2)\n";
    return 2;
  }
  if (std::optional<std::string> problem = timeZoneProblem(wanted.timeZone)) {
    err << "orvessa-sim: " << shown(*problem) << "\n";
    return 2;
  }
  DeviceConfig config;
  config.systemVersion = wanted.version;
  // Its clock starts at the same local time in any zone.
  config.clockStart = sameLocalTimeIn(config.clockStart, config.timeZone, wanted.timeZone);
  // Assigned only after clockStart has been converted, since that conversion reads the default
  // zone from config.timeZone. In the other order it would convert from the wanted zone to itself.
  config.timeZone = wanted.timeZone;
  // Each listed piece switches one part off. An unknown name stops with 2, and didYouMean may add
  // a suggestion such as 'statusbar' for 'statusbr'.
  for (const std::string& piece : wanted.without) {
    if (piece == "statusbar") config.hasStatusBar = false;
    else if (piece == "simple-timer") config.hasSimpleTimer = false;
    else if (piece == "activator") config.hasActivator = false;
    else {
      err << "orvessa-sim: unknown piece '" << shown(piece) << "'" << didYouMean(piece, {"statusbar", "simple-timer", "activator"})
          << "; the pieces are statusbar, simple-timer, activator\n";
      return 2;
    }
  }
  // Either step may throw; the message goes to err with status 1.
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
  std::optional<OwnDevice> device = openOwnDevice(folder, err, "erase");
  if (!device) return 1;
  try {
    // Read before anything is removed, because the device is rebuilt from this same configuration:
    // version, pieces, zone, clock start and host id.
    const DeviceConfig config = readDeviceConfig(folder);
    // Held while the files go, so that no simulator starts on a half-erased device.
    DeviceLock lock(folder);
    // A lock not held means another simulator has the device; nothing has been removed yet at this
    // point.
    if (!lock.held()) {
      err << "orvessa-sim: the device " << shown(folder.string()) << " is in use by another simulator; nothing erased\n";
      return 1;
    }
    std::string reason;
    const Descriptor platform(::openat(device->root.fd, ".sim", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Works through the descriptors from openOwnDevice, not through paths. && stops at the first
    // failure, and a .sim that cannot be opened counts as one, reported as "no .sim" since reason
    // stays empty.
    const bool erased =
        platform.fd >= 0 && removeEntriesAt(device->root.fd, [](const std::string& name) { return name == ".sim"; }, &reason) &&
        removeEntriesAt(platform.fd, [](const std::string& name) { return name == "device.plist" || name == "home-screen.lock"; }, &reason);
    if (!erased) {
      err << "orvessa-sim: cannot erase " << shown(folder.string()) << ": " << shown(reason.empty() ? "no .sim" : reason) << "\n";
      return 1;
    }
    // Rebuilds the device's files from the saved configuration, then puts the settings bundle back
    // as create does.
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
  std::optional<OwnDevice> device = openOwnDevice(folder, err, "delete");
  if (!device) return 1;
  std::string reason;
  // Removes the whole tree by its name relative to the parent descriptor checked in openOwnDevice.
  if (!removeTreeAt(device->parent.fd, device->name, &reason)) {
    err << "orvessa-sim: cannot delete " << shown(folder.string()) << ": " << shown(reason) << "\n";
    return 1;
  }
  out << "deleted " << shown(folder.string()) << "\n";
  return 0;
}

std::optional<std::string> unknownDeviceName(const std::string& given) {
  // Paths and empty input get no hint, and neither does a name where anything at all exists, even
  // a file or a link.
  if (given.empty() || given.find('/') != std::string::npos) return std::nullopt;
  const fs::path folder = devicesFolder();
  struct stat info {};
  if (::lstat((folder / given).c_str(), &info) == 0) return std::nullopt;  // what it is, the session judges
  std::vector<std::string> names;
  std::error_code ignored;
  // An error ends the scan silently, so an unreadable devices folder only loses the suggestion.
  for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored))
    if (!it->is_symlink(ignored) && isDevice(it->path())) names.push_back(it->path().filename().string());
  std::string problem = "no such device '" + shown(given) + "'";
  // A close name among real devices gives a suggestion. Otherwise the message says where devices
  // live and how to make one.
  if (std::optional<std::string> meant = nearest(given, names)) return problem + "; did you mean '" + shown(*meant) + "'?";
  return problem + " in " + shown(folder.string()) + " ('orvessa-sim device create " + shown(given) +
         "' makes one; a folder path such as ./" + shown(given) + " is made as it is used)";
}

int listDevices(std::ostream& out, std::ostream& err) {
  const fs::path folder = devicesFolder();
  try {
    // Only the exception matters here: it reports a devices folder that fails its checks. If the
    // folder is absent, the scan finds nothing and the listing says there are no devices.
    DevicesFolder::open(folder, false);
  } catch (const std::exception& error) {
    err << "orvessa-sim: " << shown(error.what()) << "\n";
    return 1;
  }
  std::vector<fs::path> devices;
  std::error_code ignored;
  // A link is no named device: the tools refuse to use one.
  for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored))
    if (!it->is_symlink(ignored) && isDevice(it->path())) devices.push_back(it->path());
  std::sort(devices.begin(), devices.end());
  if (devices.empty()) {
    out << "no devices in " << shown(folder.string()) << " ('orvessa-sim device create NAME' makes one)\n";
    return 0;
  }
  const std::optional<std::string> chosen = defaultDevice();
  for (const fs::path& device : devices) {
    std::string version = "?";
    try {
      // A device whose configuration cannot be read is still listed, marked "(unreadable)".
      version = readDeviceConfig(device).systemVersion;
    } catch (const std::exception&) {
      version = "(unreadable)";
    }
    const std::string name = device.filename().string();
    // "*" marks the device named by $ORVESSA_DEVICE; names are padded to 20 columns and versions
    // to 8, so the rows line up.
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
  const fs::path settings = folder / fs::path(orvessa::settings::kSettingsPath).relative_path();
  std::string reason;
  std::optional<host::plist::Dictionary> file = readDictionaryFile(settings, &reason);
  std::error_code ignored;
  // Three cases: a key count when the file parses, "none" when nothing is at the path
  // (symlink_status, so a dangling link is not "none"), otherwise "unreadable" with the reader's
  // reason.
  std::string settingsText = file                                             ? std::to_string(file->size()) + " key(s)"
                             : fs::symlink_status(settings, ignored).type() == fs::file_type::not_found ? "none"
                                                                              : "unreadable (" + reason + ")";
  auto piece = [](bool has) { return has ? "yes" : "no"; };
  out << "device       " << shown(fs::absolute(folder).lexically_normal().string()) << "\n"
      << "system       " << shown(config.systemVersion) << "\n"
      << "status bar   " << piece(config.hasStatusBar) << "   simple timer " << piece(config.hasSimpleTimer)
      << "   activator " << piece(config.hasActivator) << "\n"
      << "host id      " << shown(config.hostId) << "\n"
      << "time zone    " << shown(config.timeZone) << "   clock starts " << shown(localDateText(static_cast<double>(config.clockStart), config.timeZone)) << "\n"
      << "settings     " << shown(settingsText) << "  " << shown(settings.string()) << "\n"
      << "home screen  " << usedBy(deviceLockHolder(folder)) << "\n";
  return 0;
}

}  // namespace sim::cli
