// orvessa-prefs: the settings pane as a process of its own. It edits the settings file the way
// the pane does (read, change, atomic write) and then posts the change notification.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "host/notify.h"
#include "host/plist.h"
#include "sim/platform/sim.h"

namespace {

constexpr const char* kSettingsPath = "/var/mobile/Library/Preferences/org.tallowgate.orvessa.plist";
constexpr const char* kChangeNotification = "org.tallowgate.orvessa.preferences-changed";

int usage(std::ostream& out, int status) {
  out << "usage: orvessa-prefs --device DIR COMMAND\n"
         "\n"
         "Edits the settings file of the simulated device at DIR as the settings pane does, then\n"
         "posts the change notification so that a running home-screen process picks it up.\n"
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

  std::optional<host::plist::Dictionary> settings = host::plist::readDictionary(kSettingsPath);
  if (!settings && host::plist::fileExists(kSettingsPath)) {
    std::cerr << "orvessa-prefs: the settings file exists but cannot be read; left untouched\n";
    return 1;
  }
  if (command == "list") {
    if (settings)
      settings->forEach([](std::string_view key, host::plist::ValueRef value) { std::cout << key << " = " << value.describe() << "\n"; });
    return 0;
  }
  if (command == "get" && rest.size() == 1) {
    if (!settings || !settings->contains(rest[0])) return 1;
    std::cout << settings->get(rest[0]).describe() << "\n";
    return 0;
  }
  if (!settings) settings.emplace();
  if (command == "set" && rest.size() == 2) {
    const std::string& value = rest[1];
    long long number = 0;
    bool stored = value == "true" || value == "false" ? settings->setBool(rest[0], value == "true")
                  : parseInteger(value, number)        ? settings->setInteger(rest[0], number)
                                                       : settings->setString(rest[0], value);
    if (!stored) {
      std::cerr << "orvessa-prefs: a property list cannot carry that key or value\n";
      return 1;
    }
  } else if (command == "remove" && rest.size() == 1) {
    settings->remove(rest[0]);
  } else {
    return usage(std::cerr, 2);
  }
  if (!host::plist::writeDictionary(*settings, kSettingsPath)) {
    std::cerr << "orvessa-prefs: could not write the settings file\n";
    return 1;
  }
  host::notify::post(kChangeNotification);
  return 0;
}
