// The command-line tools as a user drives them: the runner's options, the devices and their lock,
// the settings pane's typed values and files, the colour path, and the shell through a
// pseudo-terminal while other processes change the phone.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/platform/files/device_lock.h"
#include "sim/platform/files/device_state_files.h"
#include "sim/platform/lifecycle/device_setup.h"
#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::fileBytes;
using testing_support::contains;
using testing_support::quoted;

using testing_support::runCommand;
using testing_support::ToolRun;

std::string tool(const char* name) { return quoted(fs::path(ORVESSA_SIM_TOOL).parent_path() / name); }
std::string sim(const std::string& arguments) { return tool("orvessa-sim") + " " + arguments + " 2>&1"; }



class ToolsTest : public ::testing::Test {
 protected:
  testing_support::TempFolder folder_;
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path path = folder_.path() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path;
  }
};

// --- The runner ---------------------------------------------------------------------------------

TEST_F(ToolsTest, RunnerTakesFoldersFiltersListsStopsAndReports) {
  const std::string passing = "settings isOrvessaActive=true\nstart\nexpect snapshot isOrvessaActive true\n";
  const std::string failing = "settings isOrvessaActive=false\nstart\nexpect snapshot isOrvessaActive true\n";
  write("set/a_passes.scn", passing);
  write("set/b_fails.scn", failing);
  write("set/c_passes.scn", passing);
  write("set/notes.txt", "not a scenario\n");
  fs::create_directory(folder_.path() / "empty");
  const std::string set = quoted(folder_.path() / "set");

  struct Case {
    std::string arguments;
    int status;
    std::vector<std::string> said;
    std::vector<std::string> unsaid = {};
  };
  const std::string a = "a_passes.scn", b = "b_fails.scn", c = "c_passes.scn";
  const Case cases[] = {
      // A folder runs its *.scn in name order, with a summary across them and their times.
      {"run -q " + set, 1, {"b_fails.scn:3: expectation failed", "FAILED", "2 passed, 1 failed, 0 errors (3 files, 3 expectations, "}, {"notes"}},
      {"run " + set + " --quiet --stop-on-failure", 1, {"not run", "1 not run (--stop-on-failure)", c}},
      {"run -x -q " + set + " --filter c_", 0, {}, {a, b}},
      {"run -R '^.*/[ac]_' " + set, 0, {"(2 files, 2 expectations, ", a, c, " s  passed"}, {b}},
      {"run --list " + set, 0, {a, b, c}, {"expectations", "steps"}},
      // Nothing ran is not a success.
      {"run -q " + set + " --filter nomatch", 2, {"nothing ran"}},
      {"run -q " + quoted(folder_.path() / "empty"), 2, {"no scenario files (*.scn)"}},
      {"run -q --filter '(' " + set, 2, {"not a regular expression"}},
      // Standard input, with options after the paths and --opt=value.
      {"run - --quiet --device=" + quoted(folder_.path() / "phone") + " < " + quoted(folder_.path() / "set" / b), 1,
       {"-:3: expectation failed"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments);
    ToolRun run = runCommand(sim("--no-colour " + test.arguments));
    EXPECT_EQ(run.status, test.status) << run.output;
    for (const std::string& part : test.said) EXPECT_TRUE(contains(run.output, part)) << "wanted: " << part << "\n" << run.output;
    for (const std::string& part : test.unsaid) EXPECT_FALSE(contains(run.output, part)) << "unwanted: " << part << "\n" << run.output;
  }
}

TEST_F(ToolsTest, RunnerShowsEveryBadLineAndWritesJUnit) {
  const fs::path bad = write("bad.scn", "strat\nsettings hideLs=true\nlockscreen bulletn a\n");
  const fs::path failing =
      write("fails.scn", "settings isOrvessaActive=false\nstart\nexpect snapshot isOrvessaActive true\nexpect launches 1\n");
  ToolRun run = runCommand(sim("--no-colour -q run " + quoted(bad)));
  EXPECT_EQ(run.status, 2);
  for (const char* part : {"bad.scn:1: error: unknown step 'strat' (did you mean 'start'?)", "bad.scn:2: error: unknown settings key 'hideLs'",
                           "bad.scn:3: error: unknown step 'lockscreen bulletn' (did you mean 'lockscreen bulletin'?)"})
    EXPECT_TRUE(contains(run.output, part)) << part << "\n" << run.output;

  const fs::path report = folder_.path() / "report.xml";
  run = runCommand(sim("-q run " + quoted(failing) + " " + quoted(bad) + " --junit " + quoted(report)));
  EXPECT_EQ(run.status, 2) << run.output;
  const std::string xml = fileBytes(report);
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites")) << xml;
  for (const char* part : {"tests=\"5\" failures=\"1\" errors=\"3\"", "fails.scn\" tests=\"2\" failures=\"1\" errors=\"0\"",
                           "name=\"line 3: expect snapshot isOrvessaActive true\"", "<failure message=\"expected true, actual false\">",
                           "name=\"line 4: expect launches 1\"", "bad.scn\" tests=\"3\" failures=\"0\" errors=\"3\"",
                           "<error message=\"unknown step &#39;strat&#39; (did you mean &#39;start&#39;?)", "</testsuites>"})
    EXPECT_TRUE(contains(xml, part)) << part << "\n" << xml;
  // Written whole, by a rename: no temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 3);
}

// Names that only show at run time are checked there: a misspelt class or method is an error, not
// a "no" that passes.
TEST_F(ToolsTest, MisspeltHookNamesAreErrors) {
  const std::pair<const char*, int> cases[] = {
      {"expect hooked SBBulletinBannerController observer:addBulletin:forFeed: yes", 0},
      {"expect hooked SBBulletinBannerControler observer:addBulletin:forFeed: no", 2},
      {"expect hooked SBBulletinBannerController observer:addBulletn:forFeed: no", 2},
      {"expect hooked CTCall +callForCTCallRef: yes", 0},
      {"expect hooked CTCall +callForCTCallReff: no", 2},
  };
  for (const auto& [step, status] : cases) {
    SCOPED_TRACE(step);
    const fs::path scenario = write("h.scn", std::string("device version 8.1.2\nstart\n") + step + "\n");
    ToolRun run = runCommand(sim("-q run " + quoted(scenario)));
    EXPECT_EQ(run.status, status) << run.output;
  }
}

// --- Colour ---------------------------------------------------------------------------------------

// On a terminal the diff lines are coloured whole: the colour's escape is never cut in two.
TEST_F(ToolsTest, ColourWrapsWholeLines) {
  const fs::path scenario = write("c.scn", "settings isOrvessaActive=true hideLS=true\nstart\npane remove hideLS\nexpect file hideLS absent\n");
  ToolRun run = runCommand(sim("--colour run -v " + quoted(scenario)));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "    file     \033[32m+ hideLS = true\033[0m\n")) << run.output;
  EXPECT_TRUE(contains(run.output, "    file     \033[31m- hideLS\033[0m\n")) << run.output;
  EXPECT_TRUE(contains(run.output, "\033[32m\u2713 \033[0mfile hideLS absent")) << run.output;
  EXPECT_FALSE(contains(run.output, "32m  +")) << run.output;
  ToolRun plain = runCommand(sim("--no-colour run -v " + quoted(scenario)));
  EXPECT_FALSE(contains(plain.output, "\033")) << plain.output;
}

// --- The phone drawn whole, escaped --------------------------------------------------------------

TEST_F(ToolsTest, ShowDrawsThePhoneWithTheVirtualClockAndEscapes) {
  const fs::path scenario = write("show.scn",
                                  "settings isOrvessaActive=true noIcon=true hideLS=true checkApp=true\n"
                                  "start\nlockscreen bulletin com.example.mail\nbanner \"com.evil\\x1b[2J\"\n"
                                  "app com.example.game\nringer mute\nadvance 1h30m\nshow\n");
  ToolRun run = runCommand(sim("--no-colour run -v " + quoted(scenario)));
  EXPECT_EQ(run.status, 0) << run.output;
  for (const char* part : {"11:11", "virtual time  +1h30m (5400 s)", "front app     com.example.game",
                           "lock screen   [com.example.mail]", "banner        [com.evil\\x1B[2J]", "ringer        muted",
                           "\u250f Orvessa", "[0 No]  [1 Yes]", "centre        (empty)"})
    EXPECT_TRUE(contains(run.output, part)) << part << "\n" << run.output;
  EXPECT_FALSE(contains(run.output, "\x1b")) << "an escape sequence reached the terminal";
}

// --- Devices --------------------------------------------------------------------------------------

// The README's kept-device commands, as written there.
TEST_F(ToolsTest, KeptDeviceAsTheReadmeShowsIt) {
  const std::string phone = quoted(folder_.path() / "phone");
  ToolRun demo = runCommand(sim("demo --device " + phone + " -q"));
  EXPECT_EQ(demo.status, 0) << demo.output;
  ToolRun list = runCommand(tool("orvessa-prefs") + " --device " + phone + " list 2>&1");
  EXPECT_EQ(list.status, 0);
  EXPECT_TRUE(contains(list.output, "Silenced:com.example.game = true")) << list.output;
  EXPECT_EQ(runCommand(tool("orvessa-prefs") + " --device " + phone + " set isOrvessaActive false 2>&1").status, 0);
  // Nothing runs the device's home screen now: the respring says so.
  ToolRun respring = runCommand(tool("orvessa-prefs") + " --device " + phone + " respring 2>&1");
  EXPECT_EQ(respring.status, 1);
  EXPECT_TRUE(contains(respring.output, "no home screen is running")) << respring.output;
  ToolRun on = runCommand(tool("orvessa-switch") + " --device " + phone + " on 2>&1");
  EXPECT_EQ(on.output, "on\n");
  ToolRun state = runCommand("ORVESSA_DEVICE=" + phone + " " + tool("orvessa-switch") + " state 2>&1");
  EXPECT_EQ(state.output, "on\n");
  // The tour runs again on the same phone.
  EXPECT_EQ(runCommand(sim("-q demo --device=" + phone)).status, 0);
}

TEST_F(ToolsTest, DevicesByNameCreateListInfoEraseDelete) {
  const std::string env = "ORVESSA_DEVICES=" + quoted(folder_.path() / "devices") + " ";
  auto run = [&](const std::string& arguments) { return runCommand(env + sim("--no-colour " + arguments)); };
  EXPECT_TRUE(contains(run("device list").output, "no devices in"));
  ToolRun created = run("device create old --version 8.1.2 --without activator");
  EXPECT_EQ(created.status, 0) << created.output;
  EXPECT_EQ(run("device create old").status, 1) << "a device is not made twice";
  EXPECT_EQ(run("device create x --without wifi").status, 2);
  ToolRun info = run("device info old");
  EXPECT_TRUE(contains(info.output, "system       8.1.2")) << info.output;
  EXPECT_TRUE(contains(info.output, "activator no")) << info.output;
  EXPECT_TRUE(contains(info.output, "home screen  idle")) << info.output;
  ToolRun listed = run("device list");
  EXPECT_TRUE(contains(listed.output, "  old ") && contains(listed.output, " system 8.1.2 ")) << listed.output;

  // The version the scenario's steps see is the device's; settings written stay until erased.
  const fs::path scenario = write("v.scn", "settings isOrvessaActive=true\nstart\nexpect hooked SBBulletinBannerController observer:addBulletin:forFeed: yes\n");
  EXPECT_EQ(runCommand(env + "ORVESSA_DEVICE=old " + sim("-q run " + quoted(scenario))).status, 0);
  EXPECT_TRUE(contains(run("device info --device old").output, "settings     1 key(s)"));
  EXPECT_EQ(run("device erase old").status, 0);
  EXPECT_TRUE(contains(run("device info old").output, "settings     none"));
  EXPECT_TRUE(contains(run("device info old").output, "system       8.1.2"));
  EXPECT_EQ(run("device delete old").status, 0);
  EXPECT_FALSE(fs::exists(folder_.path() / "devices/old"));
  EXPECT_EQ(run("device delete " + quoted(folder_.path())).status, 1) << "only a device is deleted";
  EXPECT_TRUE(fs::exists(folder_.path()));
  EXPECT_EQ(run("device info 'bad name'").status, 2);
}

// A simulator started under the test that waits at its shell's prompt, holding its device.
class RunningShell {
 public:
  explicit RunningShell(const fs::path& device) {
    int input[2];
    EXPECT_EQ(::pipe(input), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(input[0], STDIN_FILENO);
      ::close(input[0]);
      ::close(input[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      const std::string path = (fs::path(ORVESSA_SIM_TOOL)).string();
      ::execl(path.c_str(), "orvessa-sim", "--device", device.c_str(), "shell", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(input[0]);
    input_ = input[1];
    for (int i = 0; i < 500 && sim::deviceLockHolder(device) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~RunningShell() {
    ::close(input_);  // the end of its input: it leaves
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

TEST_F(ToolsTest, ASecondSimulatorOnOneDeviceIsRefused) {
  const fs::path device = folder_.path() / "phone";
  const fs::path scenario = write("s.scn", "start\n");
  {
    RunningShell first(device);
    ASSERT_EQ(sim::deviceLockHolder(device), first.pid());
    ToolRun second = runCommand(sim("-q run " + quoted(scenario) + " --device " + quoted(device)));
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.output, "orvessa-sim: the device " + device.string() + " is in use by another simulator (pid " +
                                 std::to_string(first.pid()) + ")\n");
    EXPECT_EQ(runCommand(sim("device erase " + quoted(device))).status, 1) << "nothing is erased under a running simulator";
    // The other processes of the device still work beside it.
    EXPECT_EQ(runCommand(tool("orvessa-prefs") + " --device " + quoted(device) + " set hideLS true 2>&1").status, 0);
    EXPECT_EQ(runCommand(tool("orvessa-switch") + " --device " + quoted(device) + " state 2>&1").output, "off\n");
    EXPECT_TRUE(contains(runCommand(sim("device info " + quoted(device))).output,
                         "home screen  running (pid " + std::to_string(first.pid()) + ")"));
  }
  // Once the first is gone the device is free again.
  EXPECT_EQ(sim::deviceLockHolder(device), 0);
  EXPECT_EQ(runCommand(sim("-q run " + quoted(scenario) + " --device " + quoted(device))).status, 0);
}

// --- The settings pane's tool -------------------------------------------------------------------

TEST_F(ToolsTest, PrefsTypesValuesLikeDefaults) {
  const fs::path device = folder_.path() / "phone";
  sim::createDevice(device, {});
  const std::string prefs = tool("orvessa-prefs") + " --device " + quoted(device) + " ";
  struct Case {
    std::string arguments;
    int status;
    std::string stored;  // what `list --json` then holds for the key, or the error's part
  };
  const Case cases[] = {
      {"set hideLS yes", 0, "\"hideLS\": true"},
      {"set hideLS -bool no", 0, "\"hideLS\": false"},
      {"set hideLS maybe", 2, "takes a boolean"},
      {"set positionType 1", 0, "\"positionType\": 1"},
      {"set positionType -int -1", 0, "\"positionType\": -1"},
      {"set positionType left", 2, "takes an integer"},
      {"set Silenced:com.a -string true", 0, "\"Silenced:com.a\": \"true\""},
      {"set Silenced:com.b TRUE", 0, "\"Silenced:com.b\": true"},
      {"set hideLs true", 2, "did you mean 'hideLS'?"},
      {"set --force extra 1.5", 0, "\"extra\": \"1.5\""},
      {"set --force ratio -float 1.5", 0, "\"ratio\": 1.5"},
      {"set --force ratio -float much", 2, "not a number"},
      {"set hideLS", 2, "needs a VALUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = runCommand(prefs + c.arguments + " 2>&1");
    EXPECT_EQ(run.status, c.status) << run.output;
    const std::string seen = c.status == 0 ? runCommand(prefs + "list --json 2>&1").output : run.output;
    EXPECT_TRUE(contains(seen, c.stored)) << seen;
  }
  // get: the raw value for a script, exit 1 when absent.
  EXPECT_EQ(runCommand(prefs + "get Silenced:com.a 2>&1").output, "true\n");
  EXPECT_EQ(runCommand(prefs + "get positionType --json 2>&1").output, "-1\n");
  EXPECT_EQ(runCommand(prefs + "get noIcon 2>/dev/null").status, 1);
  EXPECT_EQ(runCommand(prefs + "-string 2>&1").status, 2);
}

TEST_F(ToolsTest, PrefsExportsImportsAndListsContainers) {
  const fs::path device = folder_.path() / "phone";
  sim::createDevice(device, {});
  const std::string prefs = tool("orvessa-prefs") + " --device " + quoted(device) + " ";
  const fs::path given = write("given.plist", testing_support::xmlPlist(
      "<key>isOrvessaActive</key><true/><key>list</key><array><string>a</string><integer>2</integer></array>"
      "<key>nested</key><dict><key>k</key><string>v</string></dict>"));
  EXPECT_EQ(runCommand(prefs + "import " + quoted(given) + " 2>&1").status, 0) << "keys of one's own are kept";
  ToolRun list = runCommand(prefs + "list 2>&1");
  EXPECT_TRUE(contains(list.output, "list = (\"a\", 2)")) << list.output;
  EXPECT_TRUE(contains(list.output, "nested = { k = \"v\"; }")) << list.output;
  EXPECT_TRUE(contains(runCommand(prefs + "list --json 2>&1").output, "\"list\": [\"a\", 2], \"nested\": {\"k\": \"v\"}"));

  const fs::path exported = folder_.path() / "out.plist";
  EXPECT_EQ(runCommand(prefs + "export " + quoted(exported) + " 2>&1").status, 0);
  EXPECT_TRUE(contains(fileBytes(exported), "<key>nested</key>"));
  EXPECT_EQ(runCommand(prefs + "export 2>&1").output, fileBytes(exported));
  // Importing the export gives the same file back; a file that is no property list changes nothing.
  EXPECT_EQ(runCommand(prefs + "set hideLS true 2>&1").status, 0);
  EXPECT_EQ(runCommand(prefs + "import -f " + quoted(exported) + " 2>&1").status, 0);
  EXPECT_EQ(runCommand(prefs + "export 2>&1").output, fileBytes(exported));
  const fs::path junk = write("junk.plist", "not a property list");
  ToolRun bad = runCommand(prefs + "import " + quoted(junk) + " 2>&1");
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(contains(bad.output, "not imported")) << bad.output;
  EXPECT_EQ(runCommand(prefs + "export 2>&1").output, fileBytes(exported));
}

// --- The shell through a pseudo-terminal ------------------------------------------------------------

class Terminal {
 public:
  explicit Terminal(const std::vector<std::string>& args) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::setenv("TERM", "dumb", 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  void type(const std::string& keys) { EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  // Types once the line editor reads key by key: a Ctrl-D that reaches the terminal's own line
  // discipline between two lines (while the prompt is drawn) is an end of file nobody reads.
  void typeWhenEditing(const std::string& keys) {
    for (int i = 0; i < 1000; ++i) {
      termios mode {};
      if (::tcgetattr(master_, &mode) == 0 && !(mode.c_lflag & ICANON)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    type(keys);
  }
  // Reads until `wanted` shows after what was read before; false after 10 s without it.
  bool waitFor(const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (screen_.find(wanted, mark_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) return false;
      screen_.append(buffer, static_cast<size_t>(got));
    }
    mark_ = screen_.find(wanted, mark_) + wanted.size();
    return true;
  }
  // What arrived without any input: reads for a moment.
  std::string drain(int milliseconds) {
    const size_t from = screen_.size();
    pollfd fd{master_, POLLIN, 0};
    while (::poll(&fd, 1, milliseconds) > 0) {
      char buffer[4096];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      screen_.append(buffer, static_cast<size_t>(got));
    }
    return screen_.substr(from);
  }
  // The exit status; -1 when it has not ended within 10 s.
  int exitStatus() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      drain(0);
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  const std::string& screen() const { return screen_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  size_t mark_ = 0;
};

TEST_F(ToolsTest, ShellServesTheRunLoopWhileWaitingAndSurvivesCtrlC) {
  const fs::path device = folder_.path() / "phone";
  const std::string prefs = tool("orvessa-prefs") + " --device " + quoted(device) + " ";
  {
    Terminal shell({ORVESSA_SIM_TOOL, "--no-colour", "shell", "--device", device.string()});
    ASSERT_TRUE(shell.waitFor("phone> ")) << shell.screen();
    shell.type("settings isOrvessaActive=true hideLS=true Silenced:com.example.chat=true\r");
    ASSERT_TRUE(shell.waitFor("phone> "));
    shell.type("start\r");
    ASSERT_TRUE(shell.waitFor("springboard.launched"));
    ASSERT_TRUE(shell.waitFor("phone> "));

    // Another process changes a key: the home screen hears it and the shell says so, before any
    // further input.
    ASSERT_EQ(runCommand(prefs + "set hideLS false 2>&1").status, 0);
    ASSERT_TRUE(shell.waitFor("(another process)")) << shell.screen();
    ASSERT_TRUE(shell.waitFor("~ hideLS = true -> false")) << shell.screen();
    ASSERT_TRUE(shell.waitFor("phone> ")) << "the prompt comes back";
    // A respring from elsewhere relaunches the home screen at once.
    ASSERT_EQ(runCommand(prefs + "respring 2>&1").status, 0);
    ASSERT_TRUE(shell.waitFor("springboard.relaunch")) << shell.screen();

    // Ctrl-C clears the line and the shell lives on, the home screen's memory with it.
    // The Ctrl-C once the line shows: typed together, the terminal throws the line away itself.
    shell.type("lockscreen bulletin half-typed");
    ASSERT_TRUE(shell.waitFor("half-typed")) << shell.screen();
    shell.type("\x03");
    ASSERT_TRUE(shell.waitFor("^C")) << shell.screen();
    ASSERT_TRUE(shell.waitFor("phone> "));
    shell.type("expect launches 2\r");
    ASSERT_TRUE(shell.waitFor("\u2713 launches 2")) << shell.screen();
    EXPECT_FALSE(contains(shell.screen(), "half-typed com")) << "the cleared line never ran";

    // Tab completes steps, keys and apps the session has met.
    shell.type("lockscreen bul\t");
    ASSERT_TRUE(shell.waitFor("letin ")) << shell.screen();
    shell.type("com.example.c\t");
    ASSERT_TRUE(shell.waitFor("hat ")) << shell.screen();
    shell.type("\r");
    ASSERT_TRUE(shell.waitFor("lockscreen.listed com.example.chat")) << shell.screen();
    shell.type("expect file isOrvessaAc\t");
    ASSERT_TRUE(shell.waitFor("tive ")) << shell.screen();
    shell.type("\x03");
    ASSERT_TRUE(shell.waitFor("phone> "));

    shell.type("help lockscreen\r");
    ASSERT_TRUE(shell.waitFor("lockscreen asks")) << shell.screen();
    shell.type("save " + (folder_.path() / "saved.scn").string() + "\r");
    ASSERT_TRUE(shell.waitFor("saved ")) << shell.screen();
    // Ctrl-D leaves. (Typed at the prompt: keys typed while a step runs reach the terminal's own
    // line editing, where Ctrl-D means nothing once the shell reads again.)
    ASSERT_TRUE(shell.waitFor("phone> "));
    shell.typeWhenEditing("\x04");
    EXPECT_EQ(shell.exitStatus(), 0);
  }
  // The session's steps so far, as a scenario; what other processes did is saved as the steps that
  // do the same, so the replay relaunches the home screen too.
  const std::string saved = fileBytes(folder_.path() / "saved.scn");
  EXPECT_TRUE(contains(saved, "start\nsettings set hideLS false\npane post\nrespring\nexpect launches 2\n"
                              "lockscreen bulletin com.example.chat\n"))
      << saved;
  EXPECT_FALSE(contains(saved, "half-typed")) << saved;
  ToolRun replay = runCommand(sim("--no-colour -q run " + quoted(folder_.path() / "saved.scn")));
  EXPECT_EQ(replay.status, 0) << replay.output;
  // History is kept with the device.
  const std::optional<std::string> history = sim::readDeviceStateFile(device, "shell_history");
  ASSERT_TRUE(history);
  EXPECT_TRUE(contains(*history, "expect launches 2\n")) << *history;

  Terminal again({ORVESSA_SIM_TOOL, "--no-colour", "shell", "--device", device.string()});
  ASSERT_TRUE(again.waitFor("phone> "));
  again.type("\x10");  // Ctrl-P: the last line of the last session
  ASSERT_TRUE(again.waitFor("save ")) << again.screen();
  again.type("\x03");
  ASSERT_TRUE(again.waitFor("phone> "));
  again.typeWhenEditing("\x04");
  EXPECT_EQ(again.exitStatus(), 0);
}

}  // namespace
