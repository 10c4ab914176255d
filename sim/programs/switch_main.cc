// orvessa-switch: the switch panel as a process of its own. It loads the switch plug-in into a
// simulated process of the device, makes one request, serves its run loop until idle, prints the
// answer and ends, while a home-screen process of the same device may be running. The plug-in
// reports nothing when its write does not happen, so after a change the tool reads the file back
// and says so itself.
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/plist.h"
#include "settings/settings_file.h"
#include "sim/device/switch_panel.h"
#include "sim/language/vocabulary.h"
#include "sim/platform/files/lock_waits.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/run_loop.h"
#include "sim/programs/devices.h"
#include "sim/programs/lock_notice.h"
#include "sim/programs/unknown_command.h"

namespace {

bool parseState(const std::string& text, int32_t& state) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || !end || *end != '\0' || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max())
    return false;
  state = static_cast<int32_t>(value);
  return true;
}

std::string stateName(int32_t state) { return state == 1 ? "on" : state == 0 ? "off" : std::to_string(state); }

// Whether the mode the plug-in was asked for is what the settings file now holds; when it is not,
// `problem` names the file on this machine and why. Only on and off are written: any other state
// leaves the file as it was, so there is nothing to check.
bool modeStored(int32_t requested, std::string& problem) {
  if (requested != 1 && requested != 0) return true;
  namespace settings = orvessa::settings;
  std::string reason;
  std::optional<host::plist::Dictionary> file = host::plist::readDictionary(settings::kSettingsPath, &reason);
  if (file && file->boolValue(settings::key::isOrvessaActive) == (requested == 1)) return true;
  const std::string where = sim::resolve(settings::kSettingsPath).string();
  if (!file && host::plist::fileExists(settings::kSettingsPath))
    problem = where + ": cannot be read (" + (reason.empty() ? "no reason given" : reason) + "); left untouched";
  else
    problem = where + ": the write failed";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string device, request, number;
  CLI::App app{"orvessa-switch: loads the switch plug-in into a process \"FlipswitchPanel\" of a simulated device\n"
               "and passes it one request as the switch panel does.\n",
               "orvessa-switch"};
  app.footer(
      "REQUEST: state (print on or off), title, on, off, apply N (1 on, 0 off, -1 indeterminate); after a\n"
      "change the state is printed. After on, off, apply 1 and apply 0 the settings file is read back: when\n"
      "it does not hold the mode asked for, the tool exits 1 naming the file and why.\n"
      "DEVICE: a folder (with a '/'), or a device name ('orvessa-sim device list'); $ORVESSA_DEVICE is the default.\n"
      "Exit status: 0 done, 1 not done, 2 usage.");
  app.set_version_flag("--version", std::string("orvessa-switch ") + ORVESSA_VERSION, "print the version and exit");
  app.add_option("-d,--device", device, "the simulated device")->type_name("DEVICE")->envname("ORVESSA_DEVICE");
  app.add_option("REQUEST", request, "state, title, on, off or apply")
      ->required()
      ->type_name("")
      ->check(CLI::IsMember({"state", "title", "on", "off", "apply"}));
  app.add_option("N", number, "the state for apply")->type_name("");
  if (std::optional<std::string> unknown =
          sim::cli::unknownCommand({argv, argv + argc}, {"state", "title", "on", "off", "apply"}, {"--device", "-d"}, "request")) {
    std::cerr << "orvessa-switch: " << *unknown << " (see orvessa-switch --help)\n";
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    std::cerr << "orvessa-switch: " << sim::cli::shown(error.what()) << " (see orvessa-switch --help)\n";
    return 2;
  }
  int32_t state = 0;
  bool applying = false;
  if (request == "on" || request == "off") {
    applying = true;
    state = request == "on" ? 1 : 0;
  } else if (request == "apply") {
    if (!parseState(number, state)) {
      std::cerr << "orvessa-switch: apply takes a state N, a 32-bit integer (see orvessa-switch --help)\n";
      return 2;
    }
    applying = true;
  }
  if (!number.empty() && request != "apply") {
    std::cerr << "orvessa-switch: '" << sim::cli::shown(request) << "' takes nothing more (see orvessa-switch --help)\n";
    return 2;
  }
  if (device.empty()) {
    std::cerr << "orvessa-switch: which device? give --device DEVICE or set $ORVESSA_DEVICE (see orvessa-switch --help)\n";
    return 2;
  }

  try {
    sim::attachProcess(sim::cli::deviceFolder(device), "FlipswitchPanel");
  } catch (const std::invalid_argument& error) {
    std::cerr << "orvessa-switch: " << sim::cli::shown(error.what()) << "\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "orvessa-switch: " << sim::cli::shown(error.what()) << "\n";
    return 1;
  }
  std::string answer;
  std::string notStored;
  std::string withoutLock;
  {
    sim::device::SwitchPanel panel;
    if (!panel.load()) {
      std::cerr << "orvessa-switch: " << sim::cli::shown(panel.lastError()) << "\n";
      sim::endProcess();
      return 1;
    }
    if (request == "title") {
      answer = sim::cli::shown(panel.title());
    } else {
      const sim::LockWaits waitsBefore = sim::lockWaits();
      if (applying) panel.apply(state);
      sim::loop::runUntilIdle();
      answer = stateName(panel.state());
      if (applying && !modeStored(state, notStored)) notStored = "orvessa-switch: not stored: " + notStored;
      else if (const std::optional<std::string> without = sim::cli::wroteWithoutLock(waitsBefore))
        withoutLock = "orvessa-switch: " + sim::cli::shown(sim::resolve(orvessa::settings::kSettingsPath).string() + ": " + *without);
    }
    sim::loop::runUntilIdle();
  }
  // The process ends: the plug-in's objects and classes first, then its library.
  sim::endProcess();
  std::cout << answer << "\n";
  if (!withoutLock.empty()) {
    std::cout.flush();
    std::cerr << withoutLock << "\n";
  }
  if (!notStored.empty()) {
    std::cout.flush();
    std::cerr << notStored << "\n";
    return 1;
  }
  return 0;
}
