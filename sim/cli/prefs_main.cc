// orvessa-prefs: the settings pane as a process of its own. It edits the settings file the way
// the pane does (read, change, atomic write, under the file's write lock like every other writer)
// and then posts the change notification.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "host/notify.h"
#include "host/plist.h"
#include "settings/settings_file.h"
#include "sim/platform/sim.h"

namespace {

using orvessa::settings::kSettingsPath;
constexpr const char* kChangeNotification = "org.tallowgate.orvessa.preferences-changed";

int usage(std::ostream& out, int status) {
  out << "usage: orvessa-prefs --device DIR COMMAND\n"
         "\n"
         "Edits the settings file of the simulated device at DIR as the settings pane does, then\n"
         "posts the change notification so that a running home-screen process picks it up.\n"
         "A change that was not stored posts nothing and exits 1, naming the file and why.\n"
         "\n"
         "commands:\n"
         "  list                 print every key and value\n"
         "  get KEY              print one value (exit 1 when absent)\n"
         "  set KEY VALUE        VALUE: true, false, an integer, or any other text (a string)\n"
         "  remove KEY           remove a key\n"
         "  post [NAME]          post a notification (default: the change notification)\n"
         "  respring             post the respring notification\n";
  return status;
}

bool parseInteger(const std::string& text, long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

bool setValue(host::plist::Dictionary& dict, const std::string& key, const std::string& value) {
  long long number = 0;
  return value == "true" || value == "false" ? dict.setBool(key, value == "true")
         : parseInteger(value, number)        ? dict.setInteger(key, number)
                                              : dict.setString(key, value);
}

// The user looks for the file on this machine, not on the phone: a message naming the system
// path names the device's copy of it instead.
std::string onDevice(std::string message) {
  const std::string where = sim::resolve(kSettingsPath).string();
  if (message.find(where) != std::string::npos) return message;
  if (size_t at = message.find(kSettingsPath); at != std::string::npos) return message.replace(at, kSettingsPath.size(), where);
  return where + ": " + message;
}

int fail(const std::string& message) {
  std::cerr << "orvessa-prefs: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) return usage(std::cout, 0);
  if (args.size() < 3 || args[0] != "--device") return usage(std::cerr, 2);
  try {
    sim::attachProcess(args[1], "Preferences");
  } catch (const std::exception& error) {
    std::cerr << "orvessa-prefs: " << error.what() << "\n";
    return 1;
  }
  const std::string& command = args[2];
  std::vector<std::string> rest(args.begin() + 3, args.end());

  if (command == "post" || command == "respring") {
    host::notify::post(command == "respring" ? "respringDevice" : rest.empty() ? kChangeNotification : rest[0]);
    return 0;
  }

  if (command == "list" || (command == "get" && rest.size() == 1)) {
    std::string reason;
    std::optional<host::plist::Dictionary> settings = host::plist::readDictionary(kSettingsPath, &reason);
    if (!settings && host::plist::fileExists(kSettingsPath))
      return fail(onDevice(std::string(kSettingsPath) + ": cannot be read (" + (reason.empty() ? "no reason given" : reason) + ")"));
    if (command == "list") {
      if (settings)
        settings->forEach([](std::string_view key, host::plist::ValueRef value) { std::cout << key << " = " << value.describe() << "\n"; });
      return 0;
    }
    if (!settings || !settings->contains(rest[0])) return 1;
    std::cout << settings->get(rest[0]).describe() << "\n";
    return 0;
  }

  std::function<void(host::plist::Dictionary&)> change;
  if (command == "set" && rest.size() == 2) {
    // Refused before the file is touched: a key or value no file can carry changes nothing.
    host::plist::Dictionary trial;
    if (!setValue(trial, rest[0], rest[1])) return fail("a property list cannot carry that key or value");
    change = [&](host::plist::Dictionary& file) { setValue(file, rest[0], rest[1]); };
  } else if (command == "remove" && rest.size() == 1) {
    change = [&](host::plist::Dictionary& file) { file.remove(rest[0]); };
  } else {
    return usage(std::cerr, 2);
  }
  // The pane never replaces a file it cannot read: what it still holds may be recovered.
  std::string reason;
  const orvessa::settings::WriteResult result =
      orvessa::settings::modifySettings(change, orvessa::settings::WhenUnreadable::Keep, &reason);
  if (result != orvessa::settings::WriteResult::Written && result != orvessa::settings::WriteResult::Created) {
    // Nothing changed, so nothing is announced.
    if (reason.empty())
      reason = std::string(kSettingsPath) +
               (result == orvessa::settings::WriteResult::KeptUnreadable ? ": cannot be read; left untouched" : ": not written");
    return fail("not stored: " + onDevice(reason));
  }
  host::notify::post(kChangeNotification);
  return 0;
}
