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

#include "host/plist.h"
#include "settings/settings_file.h"
#include "sim/device/switch_panel.h"
#include "sim/platform/sim.h"

namespace {

int usage(std::ostream& out, int status) {
  out << "usage: orvessa-switch --device DIR REQUEST\n"
         "\n"
         "Loads the switch plug-in into a process \"FlipswitchPanel\" of the simulated device at DIR\n"
         "and passes it one request as the switch panel does.\n"
         "\n"
         "requests:\n"
         "  state      print the switch's state: on or off\n"
         "  title      print the switch's title\n"
         "  on | off   apply that state, then print the state\n"
         "  apply N    apply the state N (1 on, 0 off, -1 indeterminate), then print the state\n"
         "\n"
         "After on, off, apply 1 and apply 0 the settings file is read back: when it does not hold\n"
         "the mode asked for, the state is still printed, and the tool exits 1 naming the file and why.\n";
  return status;
}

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
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) return usage(std::cout, 0);
  if (args.size() < 3 || args[0] != "--device") return usage(std::cerr, 2);
  const std::string& request = args[2];
  int32_t state = 0;
  bool applying = false;
  if (args.size() == 3 && (request == "state" || request == "title")) {
  } else if (args.size() == 3 && (request == "on" || request == "off")) {
    applying = true;
    state = request == "on" ? 1 : 0;
  } else if (args.size() == 4 && request == "apply" && parseState(args[3], state)) {
    applying = true;
  } else {
    return usage(std::cerr, 2);
  }

  try {
    sim::attachProcess(args[1], "FlipswitchPanel");
  } catch (const std::exception& error) {
    std::cerr << "orvessa-switch: " << error.what() << "\n";
    return 1;
  }
  std::string answer;
  std::string notStored;
  {
    sim::device::SwitchPanel panel;
    if (!panel.load()) {
      std::cerr << "orvessa-switch: " << panel.lastError() << "\n";
      sim::endProcess();
      return 1;
    }
    if (request == "title") {
      answer = panel.title();
    } else {
      if (applying) panel.apply(state);
      sim::loop::runUntilIdle();
      answer = stateName(panel.state());
      if (applying && !modeStored(state, notStored)) notStored = "orvessa-switch: not stored: " + notStored;
    }
    sim::loop::runUntilIdle();
  }
  // The process ends: the plug-in's objects and classes first, then its library.
  sim::endProcess();
  std::cout << answer << "\n";
  if (!notStored.empty()) {
    std::cout.flush();
    std::cerr << notStored << "\n";
    return 1;
  }
  return 0;
}
