// The simulator's scenario language: bad lines are refused with their file and line before
// anything runs, and the command-line tools report failures with the right exit status.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "settings/change_signal.h"
#include "sim/language/script.h"
#include "sim/language/vocabulary.h"
#include "sim/platform/lifecycle/device_setup.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/notifications.h"
#include "tests/fixture.h"

namespace {

using sim::cli::parseDuration;
using sim::cli::parseScript;

TEST(ScenarioParser, BadLinesNameTheirLine) {
  struct Case {
    const char* text;
    int line;
    const char* message;  // a part of the message
  };
  const Case cases[] = {
      {"start\nfrobnicate\n", 2, "unknown step 'frobnicate'"},
      {"say \"open quote\n", 1, "quote is left open"},
      {"start now\n", 1, "takes no arguments"},
      {"# fine\n\nadvance soon\n", 3, "not a duration"},
      {"settings xml\n<key>a</key><true/>\n", 1, "not closed by a line 'end'"},
      {"expect snapshot noSuchFlag true\n", 1, "has no 'noSuchFlag'"},
      {"expect snapshot hideLS maybe\n", 1, "true|false"},
      {"expect icon purple\n", 1, "unknown icon property 'purple'"},
      {"expect posted change many\n", 1, "not a number"},
      {"device without wifi\n", 1, "unknown piece 'wifi'"},
      {"settings justakey\n", 1, "expected KEY=VALUE"},
      {"pane set onlykey\n", 1, "takes KEY VALUE"},
      // Misspelt steps, keys and names are refused with the nearest known one, never taken.
      {"lockscreen bulletn com.a\n", 1, "unknown step 'lockscreen bulletn' (did you mean 'lockscreen bulletin'?)"},
      {"strat\n", 1, "unknown step 'strat' (did you mean 'start'?)"},
      {"settings isOrvessaActive=true hideLs=true\n", 1, "unknown settings key 'hideLs' (did you mean 'hideLS'?)"},
      {"pane set hideLs true\n", 1, "(did you mean 'hideLS'?)"},
      {"settings set silenced:com.a true\n", 1, "(did you mean 'Silenced:com.a'?)"},
      {"settings set isOrvesaActive true\n", 1, "(did you mean 'isOrvessaActive'?)"},
      {"prefs current-host listitem:com.a=true\n", 1, "(did you mean 'listItem:com.a'?)"},
      {"expect posted chnage 0\n", 1, "unknown notification 'chnage' (did you mean 'change'?"},
      {"pane post respirng\n", 1, "(did you mean 'respring'?"},
      {"expect recorded \"lockscreen.lsited com.a\" 0\n", 1, "no event 'lockscreen.lsited' (did you mean 'lockscreen.listed'?)"},
      {"expect order springboard.front \"prefs.set anyhost k true\"\n", 1, "followed by any-host or current-host"},
      {"expect snapshot hidels true\n", 1, "(did you mean 'hideLS'?)"},
      {"ringer mut\n", 1, "unknown ringer position 'mut' (did you mean 'mute'?)"},
  };
  for (const Case& c : cases) {
    sim::cli::Script script = parseScript(c.text, "s.scn");
    ASSERT_EQ(script.errors.size(), 1u) << c.text;
    EXPECT_EQ(script.errors[0].line, c.line) << c.text;
    EXPECT_NE(script.errors[0].message.find(c.message), std::string::npos) << script.errors[0].message;
    EXPECT_TRUE(script.steps.empty());
  }
  // Known forms stay valid: the key families with any identifier, names of one's own with a dot,
  // the view controllers' methods.
  EXPECT_TRUE(parseScript("settings Silenced:x=true inAppVesk:y=1 listItem:z=true positionType=1\n"
                          "expect posted com.example.mine 0\nexpect recorded PHInCallRootViewController.loadView 0\n"
                          "expect recorded \"prefs.set current-host listItem:z nil\" 0\n",
                          "s.scn")
                  .ok());
}

TEST(ScenarioParser, EveryBadLineAtOnceAndAByteOrderMark) {
  sim::cli::Script script = parseScript("start\nfrobnicate\nsay fine\nsettings hideLs=true\nadvance soon\n", "s.scn");
  ASSERT_EQ(script.errors.size(), 3u);
  EXPECT_EQ(script.errors[0].line, 2);
  EXPECT_EQ(script.errors[1].line, 4);
  EXPECT_EQ(script.errors[2].line, 5);
  EXPECT_TRUE(script.steps.empty()) << "nothing runs while any line is bad";

  script = parseScript("\xEF\xBB\xBFstart\nexpect launches 1\n", "s.scn");
  ASSERT_TRUE(script.ok()) << script.errors[0].message;
  EXPECT_EQ(script.steps[0].words[0], "start");
}

// What the tools print from outside never drives the terminal: control characters, C1 controls
// and invalid UTF-8 come out as the escapes the steps take; valid text comes out as it is.
TEST(Vocabulary, TextFromOutsideIsShownEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"com.example.chat", "com.example.chat"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
      {"a\x1b[31mred", "a\\x1B[31mred"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7F"},
      {"csi\xc2\x9b" "2J", "csi\\u{009B}2J"},
      {"bad\xff\xc3", "bad\\xFF\\xC3"},
      {"over\xc0\xaflong", "over\\xC0\\xAFlong"},
      {"surrogate\xed\xa0\x80", "surrogate\\xED\\xA0\\x80"},
      {"tab\tnew\nline", "tab\\tnew\\nline"},
      {"abc\xe2\x80\xaexyz", "abc\\u{202E}xyz"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(sim::cli::shown(text), expected);
  EXPECT_EQ(sim::cli::nearest("chnage", {"change", "translator", "respring"}), "change");
  EXPECT_EQ(sim::cli::nearest("hidels", {"hideLS", "hideNC"}), "hideLS");
  EXPECT_FALSE(sim::cli::nearest("banana", {"change", "translator", "respring"}));
}

TEST(ScenarioParser, StepsBlocksQuotesAndComments) {
  sim::cli::Script script = parseScript(
      "# a comment\n"
      "settings xml\n"
      "  <key>a</key><true/>\n"
      "end\n"
      "say \"two words\" and \"a \\\"quote\\\"\"   # trailing comment\n"
      "expect recorded \"lockscreen.listed com.a\" 2\n",
      "s.scn");
  ASSERT_TRUE(script.ok()) << script.errors[0].describe();
  ASSERT_EQ(script.steps.size(), 3u);
  EXPECT_EQ(script.steps[0].line, 2);
  EXPECT_EQ(script.steps[0].block, "  <key>a</key><true/>\n");
  EXPECT_EQ(script.steps[1].words, (std::vector<std::string>{"say", "two words", "and", "a \"quote\""}));
  EXPECT_EQ(script.steps[2].words[2], "lockscreen.listed com.a");
  EXPECT_EQ(script.steps[2].where(), "s.scn:6");
}

TEST(ScenarioParser, Durations) {
  EXPECT_EQ(parseDuration("90m"), 5400);
  EXPECT_EQ(parseDuration("1h30m"), 5400);
  EXPECT_EQ(parseDuration("2.5"), 2.5);
  EXPECT_EQ(parseDuration("1d"), 86400);
  for (const char* bad : {"", "h", "-5s", "5x", "1h30", "inf", "nan"}) EXPECT_FALSE(parseDuration(bad)) << bad;
}

// A duration is bounded after its unit is applied: 36,500 days, whichever unit says it. Each row
// is the longest accepted and the first refused in one unit.
TEST(ScenarioParser, DurationsAreBoundedAfterTheirUnit) {
  struct Case {
    const char* longest;
    const char* tooLong;
  };
  const Case cases[] = {
      {"3153600000", "3153600001"},     // bare seconds
      {"3153600000", "3153600000.001"},
      {"3153600000s", "3153600001s"},
      {"52560000m", "52560001m"},
      {"52560000m", "52560000.01m"},
      {"876000h", "876001h"},
      {"876000h", "876000.001h"},
      {"36500d", "36501d"},
      {"36500d", "36500.00001d"},
      {"36499d24h", "36499d24h1s"},     // the parts add up, each after its unit
      {"36499d23h59m60s", "36499d23h59m60.5s"},
      {"36500d0s", "36500d0.5s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseDuration(c.longest), sim::cli::kLongestDuration) << c.longest;
    EXPECT_FALSE(parseDuration(c.tooLong)) << c.tooLong;
  }
  // Finite numbers whose product with the unit is not: never infinity, never NaN.
  for (const char* huge : {"1e308d", "1e308h", "1e308", "1.7e308s", "1e308d1e308d"}) EXPECT_FALSE(parseDuration(huge)) << huge;
}

using testing_support::runCommand;
using testing_support::ToolRun;

ToolRun runSimulator(const std::string& arguments, const std::string& input = "") {
  return runCommand("printf '" + input + "' | " + testing_support::quoted(ORVESSA_SIM_TOOL) + " --no-colour " + arguments + " 2>&1");
}

TEST(SimulatorTool, ReportsBrokenLinesAndFailedExpectations) {
  const std::filesystem::path bad = std::filesystem::path(ORVESSA_SOURCE_DIR) / "tests/scenarios/bad";
  ToolRun broken = runSimulator("run " + testing_support::quoted(bad / "broken_line.scn"));
  EXPECT_EQ(broken.status, 2);
  EXPECT_NE(broken.output.find("broken_line.scn:3: error: unknown step 'frobnicate'"), std::string::npos) << broken.output;
  EXPECT_EQ(broken.output.find("start"), std::string::npos) << "nothing runs before the whole file is checked";

  ToolRun failing = runSimulator("--quiet run " + testing_support::quoted(bad / "failing_expectation.scn"));
  EXPECT_EQ(failing.status, 1);
  EXPECT_NE(failing.output.find("failing_expectation.scn:3: expectation failed: expect snapshot isOrvessaActive true"),
            std::string::npos)
      << failing.output;
  EXPECT_NE(failing.output.find("expected: true"), std::string::npos);
  EXPECT_NE(failing.output.find("actual:   false"), std::string::npos);

  EXPECT_EQ(runSimulator("run /no/such/file.scn").status, 2);
  // A usage mistake is one line naming it, pointing at the help.
  for (const char* wrong : {"--bogus", "run --bogus x.scn", "rnu x.scn", "run", "device create", "run x.scn --device"}) {
    ToolRun usage = runSimulator(wrong);
    EXPECT_EQ(usage.status, 2) << wrong;
    EXPECT_EQ(std::count(usage.output.begin(), usage.output.end(), '\n'), 1) << wrong << ": " << usage.output;
    EXPECT_NE(usage.output.find("--help)"), std::string::npos) << usage.output;
  }
  EXPECT_NE(runSimulator("rnu x.scn").output.find("did you mean 'run'?"), std::string::npos);
  ToolRun help = runSimulator("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"run", "shell", "demo", "steps", "device", "--device", "--quiet", "Exit status"})
    EXPECT_NE(help.output.find(command), std::string::npos) << command;
  ToolRun steps = runSimulator("steps expect");
  EXPECT_NE(steps.output.find("expect snapshot"), std::string::npos);
  EXPECT_EQ(steps.output.find("lockscreen bulletin"), std::string::npos);
}

// Each check of the record, of the settings file's writes and of the held run loop, once where it
// holds and once where it must fail, so that a check that always passes shows.
TEST(SimulatorTool, AcceptanceChecksHoldAndFail) {
  const std::string setUp = "settings isOrvessaActive=true hideLS=true playSound=true Silenced:a=true\nstart\n";
  struct Case {
    const char* steps;
    bool holds;
  };
  const Case cases[] = {
      {"lockscreen bulletin a\nexpect order \"sound.bulletin a\" \"lockscreen.held-back a\"", true},
      {"lockscreen bulletin a\nexpect order \"lockscreen.held-back a\" \"sound.bulletin a\"", false},
      {"lockscreen bulletin a\nexpect order \"sound.bulletin a\" \"lockscreen.listed a\"", false},
      {"toggle\nexpect file written", true},
      {"lockscreen asks\nexpect file written", false},
      {"lockscreen asks\nexpect file unwritten", true},
      {"toggle\nexpect file unwritten", false},
      {"expect file keys 4", true},
      {"expect file keys 3", false},
      {"lockscreen bulletin a\nexpect recorded \"lockscreen.held-back \\x61\"", true},
      {"lockscreen bulletin a\nexpect recorded \"lockscreen.held-back \\x62\"", false},
      {"runloop hold\npane set hideLS false\nexpect snapshot hideLS true\nrunloop serve\nexpect snapshot hideLS false", true},
      {"pane set hideLS false\nexpect snapshot hideLS true", false},
  };
  testing_support::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    const std::filesystem::path scenario = folder.path() / "case.scn";
    std::ofstream(scenario) << setUp << c.steps << "\n";
    ToolRun run = runCommand(testing_support::quoted(ORVESSA_SIM_TOOL) + " --quiet run " + testing_support::quoted(scenario) + " 2>&1");
    EXPECT_EQ(run.status, c.holds ? 0 : 1) << run.output;
  }
}

TEST(SimulatorTool, ShellTakesTheSameSteps) {
  ToolRun shell = runSimulator("shell", "settings isOrvessaActive=true\\nstart\\nexpect icon visible\\nexpect icon hidden\\nquit\\n");
  // The failure is reported where it happened; a session that ends as asked ends well.
  EXPECT_EQ(shell.status, 0);
  EXPECT_NE(shell.output.find("shell:4: expectation failed: expect icon hidden"), std::string::npos) << shell.output;
}

// A change that was not stored is never reported as done: each tool that writes the settings file
// exits with an error naming the file where it lives on this machine and why, and the file keeps
// its bytes. The switch tool still prints the state the plug-in answers.
TEST(SettingsWriters, SayWhatWasNotStoredAndWhy) {
  namespace fs = std::filesystem;
  enum class Fault { Unreadable, LinkedFolder, ReadOnlyFolder };
  struct Case {
    const char* name;
    Fault fault;
    const char* tool;  // "switch", "prefs", or "sim" with the scenario steps in `arguments`
    const char* arguments;
    int status;
    std::vector<const char*> said;  // parts of the output, "@" standing for the file's path here
  };
  const Case cases[] = {
      {"switch on, unreadable file", Fault::Unreadable, "switch", "on", 1,
       {"on\n", "orvessa-switch: not stored: @: cannot be read (", "not a property list"}},
      {"switch apply 0, unreadable file", Fault::Unreadable, "switch", "apply 0", 1, {"orvessa-switch: not stored: @: cannot be read ("}},
      {"pane set, unreadable file", Fault::Unreadable, "prefs", "set hideLS true", 1,
       {"orvessa-prefs: not stored: @", "not a property list"}},
      {"pane remove, unreadable file", Fault::Unreadable, "prefs", "remove hideLS", 1, {"orvessa-prefs: not stored: @"}},
      {"pane list, unreadable file", Fault::Unreadable, "prefs", "list", 1, {"orvessa-prefs: @: cannot be read (", "not a property list"}},
      {"scenario pane set, unreadable file", Fault::Unreadable, "sim", "pane set hideLS true", 2,
       {"the settings pane refused: pane set hideLS true (orvessa-prefs: not stored: @"}},
      // Reads follow a link in place of the folder, writes never do: the read works, the write fails.
      {"switch off, linked folder", Fault::LinkedFolder, "switch", "off", 1, {"orvessa-switch: not stored: @: the write failed"}},
      {"pane set, linked folder", Fault::LinkedFolder, "prefs", "set hideLS false", 1, {"orvessa-prefs: not stored: @", "folder"}},
      {"scenario settings set, linked folder", Fault::LinkedFolder, "sim", "settings set hideLS false", 2,
       {"error: the settings file was not changed: ", "folder"}},
      {"switch off, read-only folder", Fault::ReadOnlyFolder, "switch", "off", 1, {"orvessa-switch: not stored: @: the write failed"}},
      {"pane set, read-only folder", Fault::ReadOnlyFolder, "prefs", "set hideLS false", 1, {"orvessa-prefs: not stored: @", "ermission"}},
  };
  // Root writes into a read-only folder all the same: as root, the tool runs as nobody on a device
  // that nobody owns, when setpriv is there to make it so.
  const bool root = ::geteuid() == 0;
  const bool canDropRoot = root && ::access("/usr/bin/setpriv", X_OK) == 0;
  int skipped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool asNobody = c.fault == Fault::ReadOnlyFolder && root;
    if (asNobody && !canDropRoot) {
      ++skipped;
      continue;
    }
    testing_support::TempFolder folder;
    const fs::path device = folder.path() / "phone";
    sim::createDevice(device, {});
    const fs::path preferences = device / "var/mobile/Library/Preferences";
    const fs::path file = preferences / "org.tallowgate.orvessa.plist";
    std::ofstream(file, std::ios::binary)
        << (c.fault == Fault::Unreadable ? std::string("not a property list")
                                         : testing_support::xmlPlist(testing_support::trueKeys({"isOrvessaActive", "hideLS"})));
    if (c.fault == Fault::LinkedFolder) {
      fs::rename(preferences, folder.path() / "elsewhere");
      fs::create_directory_symlink(folder.path() / "elsewhere", preferences);
    }
    if (c.fault == Fault::ReadOnlyFolder) fs::permissions(preferences, fs::perms::owner_read | fs::perms::owner_exec);
    const testing_support::FileStamp before = testing_support::stampOf(file);
    sim::attachProcess(device, "Check");
    const uint64_t postsBefore = sim::postCount(orvessa::settings::kChangeNotification);

    if (asNobody) {
      ASSERT_EQ(::lchown(folder.path().c_str(), 65534, 65534), 0);
      for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    const std::string quoted = testing_support::quoted(device);
    const std::string tool = std::string(c.tool);
    const std::string as = asNobody ? "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    ToolRun run;
    if (tool == "sim") {
      const fs::path scenario = folder.path() / "steps.scn";
      std::ofstream(scenario) << c.arguments << "\n";
      run = runCommand(testing_support::quoted(ORVESSA_SIM_TOOL) + " --no-colour --quiet --device " + quoted + " run " +
                       testing_support::quoted(scenario) + " 2>&1");
    } else {
      const std::string path = tool == "prefs" ? std::string(ORVESSA_PREFS_TOOL)
                                               : (fs::path(ORVESSA_SIM_TOOL).parent_path() / "orvessa-switch").string();
      run = runCommand(as + testing_support::quoted(path) + " --device " + quoted + " " + c.arguments + " 2>&1");
    }

    EXPECT_EQ(run.status, c.status) << run.output;
    for (std::string part : c.said) {
      if (size_t at = part.find('@'); at != std::string::npos) part.replace(at, 1, file.string());
      EXPECT_NE(run.output.find(part), std::string::npos) << "wanted: " << part << "\nsaid: " << run.output;
    }
    EXPECT_EQ(testing_support::stampOf(file), before);
    if (tool == "prefs") {
      EXPECT_EQ(sim::postCount(orvessa::settings::kChangeNotification), postsBefore) << "nothing was stored";
    }
    sim::endProcess();
    if (c.fault == Fault::ReadOnlyFolder) fs::permissions(preferences, fs::perms::owner_all);
  }
  if (skipped) std::printf("[  NOTE    ] %d read-only-folder case(s) skipped: run as root without setpriv\n", skipped);
}

}  // namespace
