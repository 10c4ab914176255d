/*
 * Plays a fixed tour on a newly created simulated device. It writes a starting settings plist,
 * loads the tweak into a home screen, and then makes settings changes through the separate
 * orvessa-prefs tool. After each step it prints the status bar, the tweak's snapshot and what
 * changed in the settings file. Tour holds the output stream and style, and keeps the file's
 * entries from the last showPhone so that each call prints only the difference. settingsPane
 * starts the prefs tool and then runs the home screen's run loop, so the posted notification
 * reaches the tweak before showPhone reads the state.
 */
#include "sim/cli/demo.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "sim/device/home_screen.h"

// Declared here so that posix_spawn can pass the current environment on to the child.
extern char** environ;

namespace sim::cli {
namespace {

// The settings file's path inside the simulated phone, without the device root in front of it.
constexpr const char* kSettings = "/var/mobile/Library/Preferences/org.tallowgate.orvessa.plist";

// Finds a sibling tool next to the running binary through /proc/self/exe. If that link cannot be
// read, the error is ignored: parent_path of the empty result is empty, so the result is just the
// bare name, relative to the current folder.
std::filesystem::path toolPath(const char* name) {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path() / name;
}

// Runs the settings-pane tool as a process of its own, as the phone's settings app would be.
int runPrefs(const std::filesystem::path& root, std::vector<std::string> args) {
  std::string tool = toolPath("orvessa-prefs").string();
  // argv[0] is the tool path, followed by "--device ROOT" and then the caller's words.
  args.insert(args.begin(), {tool, "--device", root.string()});
  std::vector<char*> argv;
  // argv points into the strings held by args, so args must stay unchanged until posix_spawn
  // returns.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // The result is 127 when the tool cannot be started, 128 when it did not exit normally, and
  // otherwise the tool's own exit status.
  if (posix_spawn(&child, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 127;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

class Tour {
 public:
  // style and out are held by reference and must outlive the Tour.
  Tour(const std::filesystem::path& root, const Style& style, std::ostream& out) : root_(root), style_(style), out_(out) {}

  void step(const std::string& title, const std::string& why) {
    out_ << "\n" << style_.bold("\u25b6 " + title) << "\n" << style_.dim("  " + why) << "\n";
  }
  // file_ starts empty, so the first call diffs against no entries. It is replaced after each
  // diff, so the next call compares against what was last shown.
  void showPhone(sim::device::HomeScreen& home) {
    out_ << drawStatusBar(sim::statusIcon("org.tallowgate.orvessa"), style_);
    if (const auto* snapshot = home.snapshot()) out_ << "  tweak's snapshot:\n" << describeSnapshot(*snapshot, style_);
    FileEntries now = readEntries(kSettings);
    std::string diff = diffEntries(file_, now, style_);
    if (!diff.empty()) out_ << "  settings file changed:\n" << diff;
    file_ = now;
  }
  void settingsPane(sim::device::HomeScreen& home, std::vector<std::string> args) {
    std::string shown = "orvessa-prefs";
    for (const auto& arg : args) shown += " " + arg;
    out_ << "  $ " << shown << "\n";
    if (runPrefs(root_, args) != 0) out_ << style_.red("  (the settings pane failed)") << "\n";
    // runLoop's return value, the number of observer runs, is printed so the reader can see
    // whether the change notification was delivered.
    out_ << "  ... the home screen's run loop delivers the notification: " << home.runLoop() << " observer run(s)\n";
  }

 private:
  std::filesystem::path root_;
  const Style& style_;
  std::ostream& out_;
  // The settings entries as last shown; they are the base for the next diff.
  FileEntries file_;
};

}  // namespace

// The device (system 8.4) and its settings file are written before the home screen exists, so the
// tweak's load-time read finds them. The function returns 1 if the tweak cannot be loaded, and 0
// after the whole tour.
int runDemo(const std::filesystem::path& root, const Style& style, std::ostream& out) {
  sim::createDevice(root, {.systemVersion = "8.4"});
  {
    // The inner scope closes the stream, so the file is flushed before the tweak reads it.
    std::ofstream settings(root / "var/mobile/Library/Preferences/org.tallowgate.orvessa.plist");
    settings << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>isOrvessaActive</key><true/>
  <key>noIcon</key><true/>
  <key>hideLS</key><true/>
  <key>positionType</key><integer>0</integer>
  <key>Silenced:com.example.chat</key><true/>
  <key>Silenced:com.example.news</key><false/>
  <key>inAppVesk:com.example.game</key><true/>
</dict>
</plist>
)";
  }
  out << style.bold("Orvessa simulator tour") << "\n"
      << "A simulated phone (system 8.4) at " << root.string() << "\n";
  Tour tour(root, style, out);

  sim::device::HomeScreen home(root);
  tour.step("The home screen starts and loads the tweak",
            "Its load-time start-up reads the settings file into the snapshot and installs its hooks.");
  // lastError explains the failure only after loadTweak has returned false.
  if (!home.loadTweak()) {
    out << style.red("cannot load the tweak: " + home.lastError()) << "\n";
    return 1;
  }
  home.finishLaunching();
  tour.step("The launch finishes", "positionType 0 puts the icon on the right; quiet mode is on, so it shows.");
  tour.showPhone(home);

  tour.step("The settings pane silences another app",
            "Another process writes the file and posts the change notification; the tweak reloads.");
  tour.settingsPane(home, {"set", "Silenced:com.example.news", "true"});
  tour.showPhone(home);

  tour.step("The settings pane switches quiet mode off",
            "The snapshot follows at once. The icon is left alone: only the mode's own switches move it.");
  tour.settingsPane(home, {"set", "isOrvessaActive", "false"});
  tour.showPhone(home);

  tour.step("The icon moves to the left, after a respring",
            "positionType is read when the home screen launches; the respring notification relaunches it.");
  // Three pane runs in a row: the new position, quiet mode back on, and then the respring. The
  // launch count printed afterwards shows whether the home screen relaunched.
  tour.settingsPane(home, {"set", "positionType", "1"});
  tour.settingsPane(home, {"set", "isOrvessaActive", "true"});
  tour.settingsPane(home, {"respring"});
  out << "  launches so far: " << home.launches() << "\n";
  tour.showPhone(home);

  out << "\n" << style.dim("Try it yourself: orvessa-prefs --device " + root.string() + " list") << "\n";
  return 0;
}

}  // namespace sim::cli
