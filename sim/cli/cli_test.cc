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
#include "sim/cli/script.h"
#include "sim/platform/sim.h"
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
  };
  for (const Case& c : cases) {
    sim::cli::Script script = parseScript(c.text, "s.scn");
    ASSERT_TRUE(script.error) << c.text;
    EXPECT_EQ(script.error->line, c.line) << c.text;
    EXPECT_NE(script.error->message.find(c.message), std::string::npos) << script.error->message;
    // A script with an error yields no steps at all, which is what lets the tool refuse a file
    // before running any of it.
    EXPECT_TRUE(script.steps.empty());
  }
}

// Checks that a "settings xml" block keeps its body lines verbatim up to "end", and that quotes
// and trailing comments split the words as expected.
TEST(ScenarioParser, StepsBlocksQuotesAndComments) {
  sim::cli::Script script = parseScript(
      "# a comment\n"
      "settings xml\n"
      "  <key>a</key><true/>\n"
      "end\n"
      "say \"two words\" and \"a \\\"quote\\\"\"   # trailing comment\n"
      "expect recorded \"lockscreen.listed com.a\" 2\n",
      "s.scn");
  ASSERT_FALSE(script.error) << script.error->describe();
  ASSERT_EQ(script.steps.size(), 3u);
  EXPECT_EQ(script.steps[0].line, 2);
  EXPECT_EQ(script.steps[0].block, "  <key>a</key><true/>\n");
  // A quoted run becomes one word, a backslash-escaped quote becomes a literal quote, and
  // everything from an unquoted "#" on is dropped.
  EXPECT_EQ(script.steps[1].words, (std::vector<std::string>{"say", "two words", "and", "a \"quote\""}));
  EXPECT_EQ(script.steps[2].words[2], "lockscreen.listed com.a");
  // where() joins the file name given to parseScript with the step's line, so the sixth line gives
  // "s.scn:6".
  EXPECT_EQ(script.steps[2].where(), "s.scn:6");
}

TEST(ScenarioParser, Durations) {
  // Units can be combined: "1h30m" and "90m" both give 5400 seconds. A bare number is seconds and
  // may be fractional, and "1d" is 86400 seconds.
  EXPECT_EQ(parseDuration("90m"), 5400);
  EXPECT_EQ(parseDuration("1h30m"), 5400);
  EXPECT_EQ(parseDuration("2.5"), 2.5);
  EXPECT_EQ(parseDuration("1d"), 86400);
  // Refused: empty text, a unit without a number, a sign, an unknown unit, a number left after a
  // unit ("1h30"), and the non-finite words.
  for (const char* bad : {"", "h", "-5s", "5x", "1h30", "inf", "nan"}) EXPECT_FALSE(parseDuration(bad)) << bad;
}

// The exit status and captured output of one child command. The status is -1 when the child did
// not exit normally.
struct ToolRun {
  int status;
  std::string output;
};

// Runs the command through the shell with popen, reads its standard output in chunks until fread
// returns 0, and then decodes the wait status that pclose returns.
ToolRun runCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  std::array<char, 4096> buffer{};
  while (size_t got = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), got);
  int status = pclose(pipe);
  // When the child was ended by a signal, WIFEXITED is false; -1 then keeps that run apart from
  // every real exit status.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

ToolRun runSimulator(const std::string& arguments, const std::string& input = "") {
  // The input goes to printf inside single quotes, so an escape such as "\\n" in it becomes a
  // newline on the tool's standard input. "2>&1" merges error output into what is captured.
  return runCommand("printf '" + input + "' | " + std::string(ORVESSA_SIM_TOOL) + " --no-colour " + arguments + " 2>&1");
}

TEST(SimulatorTool, ReportsBrokenLinesAndFailedExpectations) {
  const std::string bad = std::string(ORVESSA_SOURCE_DIR) + "/tests/scenarios/bad/";
  ToolRun broken = runSimulator("run " + bad + "broken_line.scn");
  // Status 2 means the scenario did not parse; 1, below, means it ran and an expectation failed.
  EXPECT_EQ(broken.status, 2);
  EXPECT_NE(broken.output.find("broken_line.scn:3: error: unknown step 'frobnicate'"), std::string::npos) << broken.output;
  // Finding no "start" anywhere in the output is taken to show that the steps before the broken
  // line never ran.
  EXPECT_EQ(broken.output.find("start"), std::string::npos) << "nothing runs before the whole file is checked";

  // --quiet still prints a failed expectation, with its expected and actual values.
  ToolRun failing = runSimulator("--quiet run " + bad + "failing_expectation.scn");
  EXPECT_EQ(failing.status, 1);
  EXPECT_NE(failing.output.find("failing_expectation.scn:3: expectation failed: expect snapshot isOrvessaActive true"),
            std::string::npos)
      << failing.output;
  EXPECT_NE(failing.output.find("expected: true"), std::string::npos);
  EXPECT_NE(failing.output.find("actual:   false"), std::string::npos);

  // A file that cannot be read and an unknown option are both bad input (status 2); --help alone
  // exits with 0.
  EXPECT_EQ(runSimulator("run /no/such/file.scn").status, 2);
  EXPECT_EQ(runSimulator("--bogus").status, 2);
  ToolRun help = runSimulator("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("expect snapshot"), std::string::npos);
}

// Each check of the record, of the settings file's writes and of the held run loop, once where it
// holds and once where it must fail, so that a check that always passes shows.
TEST(SimulatorTool, AcceptanceChecksHoldAndFail) {
  // Every case begins from the same four keys set true, which is why "expect file keys 4" holds,
  // and then starts the home screen.
  const std::string setUp = "settings isOrvessaActive=true hideLS=true playSound=true Silenced:a=true\nstart\n";
  struct Case {
    const char* steps;
    bool holds;
  };
  // The cases come in pairs: a check that holds and a mirror of it that must fail, so a check that
  // always passes would show up as a wrong exit status. In the run-loop pair, a pane change made
  // while the loop is held leaves the snapshot unchanged until "runloop serve"; without the hold,
  // the snapshot follows at once and the old value no longer matches.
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
  // One temporary folder serves all cases; each case overwrites case.scn.
  testing_support::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    const std::filesystem::path scenario = folder.path() / "case.scn";
    // The temporary stream is flushed and closed at the end of this statement, before the tool
    // starts on the file.
    std::ofstream(scenario) << setUp << c.steps << "\n";
    ToolRun run = runCommand(std::string(ORVESSA_SIM_TOOL) + " --quiet run '" + scenario.string() + "' 2>&1");
    // The tool exits with 0 when every expectation held and 1 when one failed.
    EXPECT_EQ(run.status, c.holds ? 0 : 1) << run.output;
  }
}

TEST(SimulatorTool, ShellTakesTheSameSteps) {
  // The shell reads its steps from standard input with the same parser. Reports name "shell" and
  // the line number, so the fourth line's failure appears as "shell:4" with exit status 1.
  ToolRun shell = runSimulator("shell", "settings isOrvessaActive=true\\nstart\\nexpect icon visible\\nexpect icon hidden\\nquit\\n");
  EXPECT_EQ(shell.status, 1);
  EXPECT_NE(shell.output.find("shell:4: expectation failed: expect icon hidden"), std::string::npos) << shell.output;
}

// A change that was not stored is never reported as done: each tool that writes the settings file
// exits with an error naming the file where it lives on this machine and why, and the file keeps
// its bytes. The switch tool still prints the state the plug-in answers.
TEST(SettingsWriters, SayWhatWasNotStoredAndWhy) {
  namespace fs = std::filesystem;
  // Three ways storing can fail: content that is not a property list, the Preferences folder
  // replaced by a symbolic link to another folder, and a folder without write permission.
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
  // As root, the read-only cases need setpriv to run as another user. Without it they are counted
  // and skipped rather than reported as failures.
  const bool canDropRoot = root && ::access("/usr/bin/setpriv", X_OK) == 0;
  int skipped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the read-only cases change user; the other faults run as whoever runs the test.
    const bool asNobody = c.fault == Fault::ReadOnlyFolder && root;
    if (asNobody && !canDropRoot) {
      ++skipped;
      continue;
    }
    // Each case gets a fresh device in its own temporary folder, so no fault carries over to the
    // next case.
    testing_support::TempFolder folder;
    const fs::path device = folder.path() / "phone";
    sim::createDevice(device, {});
    const fs::path preferences = device / "var/mobile/Library/Preferences";
    const fs::path file = preferences / "org.tallowgate.orvessa.plist";
    // The unreadable cases write plain text in place of the plist. The others write a valid XML
    // plist with two keys set true, so reads succeed and only the write can fail.
    std::ofstream(file, std::ios::binary)
        << (c.fault == Fault::Unreadable ? std::string("not a property list")
                                         : testing_support::xmlPlist(testing_support::trueKeys({"isOrvessaActive", "hideLS"})));
    if (c.fault == Fault::LinkedFolder) {
      // The real folder is moved aside and a directory symlink takes its name, so the file can
      // still be reached through the link.
      fs::rename(preferences, folder.path() / "elsewhere");
      fs::create_directory_symlink(folder.path() / "elsewhere", preferences);
    }
    // Owner read and execute only: the folder can be listed and its file read, but no entry can be
    // created or renamed in it.
    if (c.fault == Fault::ReadOnlyFolder) fs::permissions(preferences, fs::perms::owner_read | fs::perms::owner_exec);
    // The stamp taken before the tool runs is compared afterwards, to show that the file kept its
    // bytes.
    const testing_support::FileStamp before = testing_support::stampOf(file);
    sim::attachProcess(device, "Check");
    // The post count taken before the run lets the prefs cases show that no change notification
    // went out for a change that was not stored.
    const uint64_t postsBefore = sim::postCount(orvessa::settings::kChangeNotification);

    if (asNobody) {
      // The whole tree is handed to the same ids that setpriv runs the tool with, so the folder's
      // owner permissions are the ones that apply to the tool. lchown changes links themselves
      // rather than their targets.
      ASSERT_EQ(::lchown(folder.path().c_str(), 65534, 65534), 0);
      for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    // The device path is single-quoted for the shell.
    const std::string quoted = "'" + device.string() + "'";
    const std::string tool = std::string(c.tool);
    const std::string as = asNobody ? "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    ToolRun run;
    // The "sim" cases write their one step into a scenario and run the simulator on it; status 2
    // there means the step stopped the run with an error.
    if (tool == "sim") {
      const fs::path scenario = folder.path() / "steps.scn";
      std::ofstream(scenario) << c.arguments << "\n";
      run = runCommand(std::string(ORVESSA_SIM_TOOL) + " --no-colour --quiet --device " + quoted + " run '" + scenario.string() + "' 2>&1");
    } else {
      // The switch tool is looked for next to the simulator binary, because only the simulator and
      // prefs tools are given as build constants.
      const std::string path = tool == "prefs" ? std::string(ORVESSA_PREFS_TOOL)
                                               : (fs::path(ORVESSA_SIM_TOOL).parent_path() / "orvessa-switch").string();
      run = runCommand(as + path + " --device " + quoted + " " + c.arguments + " 2>&1");
    }

    EXPECT_EQ(run.status, c.status) << run.output;
    for (std::string part : c.said) {
      // Only the first "@" in each expected part is replaced with the file's full path.
      if (size_t at = part.find('@'); at != std::string::npos) part.replace(at, 1, file.string());
      EXPECT_NE(run.output.find(part), std::string::npos) << "wanted: " << part << "\nsaid: " << run.output;
    }
    // In every case the file must keep its stamp, including the switch cases that still print a
    // state.
    EXPECT_EQ(testing_support::stampOf(file), before);
    if (tool == "prefs") {
      EXPECT_EQ(sim::postCount(orvessa::settings::kChangeNotification), postsBefore) << "nothing was stored";
    }
    // Ends the process attached before the tool ran, ready for the next case's fresh device.
    sim::endProcess();
    // Write permission is given back so that the temporary folder's tree can be removed.
    if (c.fault == Fault::ReadOnlyFolder) fs::permissions(preferences, fs::perms::owner_all);
  }
  // Printed in gtest's style, so a root run without setpriv shows that it checked fewer cases.
  if (skipped) std::printf("[  NOTE    ] %d read-only-folder case(s) skipped: run as root without setpriv\n", skipped);
}

}  // namespace
