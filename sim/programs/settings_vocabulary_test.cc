// One settings vocabulary behind every front end: a scenario run by orvessa-sim and orvessa-prefs
// take and refuse the same keys and values, a refusal comes before anything is written, and the
// settings pane's tool says why whenever it does nothing. (The live page's route: serve_owner_test.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim/platform/lifecycle/device_setup.h"
#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::contains;
using testing_support::quoted;
using testing_support::runCommand;
using testing_support::ToolRun;

std::string tool(const char* name) { return quoted(fs::path(ORVESSA_SIM_TOOL).parent_path() / name); }

class SettingsVocabularyTest : public ::testing::Test {
 protected:
  SettingsVocabularyTest() { sim::createDevice(device_, {}); }
  ToolRun prefs(const std::string& arguments, const char* streams = " 2>&1") {
    return runCommand(tool("orvessa-prefs") + " --device " + quoted(device_) + " " + arguments + streams);
  }
  // A scenario of `lines` run on the device; nothing else runs on it meanwhile.
  ToolRun scenario(const std::string& lines) {
    const fs::path file = folder_.path() / "s.scn";
    std::ofstream(file) << lines;
    return runCommand(tool("orvessa-sim") + " --no-colour run -q --device " + quoted(device_) + " " + quoted(file) + " 2>&1");
  }
  // The settings file as `list --json` shows it, or what the tool said when there is none.
  std::string stored() { return prefs("list --json").output; }
  bool settingsFileExists() const {
    return fs::exists(device_ / "var/mobile/Library/Preferences/org.tallowgate.orvessa.plist");
  }

  // One input from one front end, on a device with no settings file, and what it must leave.
  struct Case {
    const char* frontEnd;  // "scenario" (a file run by orvessa-sim) or "prefs" (orvessa-prefs ARGS)
    const char* input;
    int status;
    const char* said;    // a part of what the tool printed, or ""
    const char* stored;  // a part of the file's `list --json` after it, or "" for no file at all
  };
  ToolRun expectCase(const Case& c) {
    fs::remove(device_ / "var/mobile/Library/Preferences/org.tallowgate.orvessa.plist");
    const ToolRun run = std::string(c.frontEnd) == "scenario" ? scenario(c.input) : prefs(c.input);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_TRUE(contains(run.output, c.said)) << run.output;
    if (*c.stored)
      EXPECT_TRUE(contains(stored(), c.stored)) << stored();
    else
      EXPECT_FALSE(settingsFileExists()) << "refused before anything was written: " << stored();
    return run;
  }

  testing_support::TempFolder folder_;
  fs::path device_ = folder_.path() / "phone";
};

// The three from each front end: a key of one's own is kept, a misspelt value is refused
// with the nearest before anything is written, and the explicit string stores the odd text.
TEST_F(SettingsVocabularyTest, ScenarioAndPrefsToolTakeAndRefuseAlike) {
  const Case cases[] = {
      {"scenario", "settings keepMe=true\nexpect file keepMe true\n", 0, "", "\"keepMe\": true"},
      {"scenario", "settings isOrvessaActive=true\nsettings hideLS=ture\n", 2, "(did you mean 'true'?)", ""},
      {"scenario", "settings isOrvessaActive=true\npane set hideLS ture\n", 2, "(did you mean 'true'?)", ""},
      {"scenario", "settings hideLS=-string:ture\nexpect file hideLS ture\n", 0, "", "\"hideLS\": \"ture\""},
      {"scenario", "settings isOrvessaActive=true\npane set hideLS -string:ture\nexpect file hideLS ture\n", 0, "",
       "\"hideLS\": \"ture\""},
      {"scenario", "settings Silenced:=true\nexpect file Silenced: true\n", 0, "", "\"Silenced:\": true"},
      {"scenario", "settings keepMe=-string:1\nexpect file keepMe -string:1\n", 0, "", "\"keepMe\": \"1\""},
      {"prefs", "set keepMe true", 0, "", "\"keepMe\": true"},
      {"prefs", "set hideLS ture", 2, "(did you mean 'true'?); set hideLS -string ture stores the text as it is", ""},
      {"prefs", "set hideLS -string ture", 0, "", "\"hideLS\": \"ture\""},
      {"prefs", "set positionType left", 2, "(did you mean '1'? 1 is left)", ""},
      {"prefs", "set Silenced: true", 0, "", "\"Silenced:\": true"},
      {"prefs", "set hideLs true", 2, "(did you mean 'hideLS'?); --force stores it all the same", ""},
      {"prefs", "set --force hideLs true", 0, "", "\"hideLs\": true"},
      // The schedule's minutes are whole: the tools refuse a real there, a scenario's own hand stores it.
      {"prefs", "set quietHoursStart -float 1320", 2, "'quietHoursStart' takes whole minutes after local midnight", ""},
      {"scenario", "settings isOrvessaActive=true\npane set quietHoursEnd -float:420\n", 2, "not a real",
       "\"isOrvessaActive\": true"},
      {"scenario", "settings quietHoursEnd=-float:420\n", 0, "", "\"quietHoursEnd\": 420"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.frontEnd) + ": " + c.input);
    expectCase(c);
  }
}

// Quiet hours in people's words, the same from each front end: a time as HH:MM, days by name; a
// refusal gives an example and never suggests text, which the schedule reads as no value.
TEST_F(SettingsVocabularyTest, QuietHoursTakeTimesAndDaysInWords) {
  const Case cases[] = {
      {"prefs", "set quietHoursStart 22:00", 0, "", "\"quietHoursStart\": 1320"},
      {"prefs", "set quietHoursEnd 7:00", 0, "", "\"quietHoursEnd\": 420"},
      {"prefs", "set quietHoursEnd 420", 0, "", "\"quietHoursEnd\": 420"},
      {"prefs", "set quietHoursDays weekdays", 0, "", "\"quietHoursDays\": 62"},
      {"prefs", "set quietHoursDays Mon,WED,fri", 0, "", "\"quietHoursDays\": 42"},
      {"scenario", "settings quietHoursStart=07:00 quietHoursDays=every-day\nexpect file quietHoursStart 420\n", 0, "",
       "\"quietHoursStart\": 420, \"quietHoursDays\": 127"},
      {"scenario", "settings isOrvessaActive=true\npane set quietHoursDays weekend\n", 0, "", "\"quietHoursDays\": 65"},
      {"scenario", "settings isOrvessaActive=true\npane set quietHoursStart 22:00\n", 0, "", "\"quietHoursStart\": 1320"},
      {"prefs", "set quietHoursStart 25:00", 2,
       "'quietHoursStart' takes a time of day as HH:MM (22:00) or minutes after midnight (1320), not '25:00'", ""},
      {"prefs", "set quietHoursDays weekdys", 2, "(did you mean 'weekdays'?)", ""},
      {"prefs", "set quietHoursDays mon,thru", 2, "('thru' is no day; did you mean 'thu'?)", ""},
      {"scenario", "settings quietHoursEnd=7.00\n", 2, "HH:MM (22:00)", ""},
      {"scenario", "settings isOrvessaActive=true\npane set quietHoursDays week\n", 2, "such as mon,wed,fri", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.frontEnd) + ": " + c.input);
    const ToolRun run = expectCase(c);
    EXPECT_FALSE(contains(run.output, "-string")) << "text in an integer key is a schedule that never fires";
  }
}

// A key the file holds is plainly the one meant, misspelt or not: removing it needs no --force.
// One the file lacks that looks misspelt is still refused.
TEST_F(SettingsVocabularyTest, RemovingAKeyTheFileHoldsNeedsNoForce) {
  ASSERT_EQ(prefs("set --force hideLs true").status, 0);
  ToolRun removed = prefs("remove hideLs");
  EXPECT_EQ(removed.status, 0) << removed.output;
  EXPECT_FALSE(contains(stored(), "hideLs"));
  ToolRun refused = prefs("remove hideLs");
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(contains(refused.output, "(did you mean 'hideLS'?); --force removes it all the same")) << refused.output;
  EXPECT_EQ(prefs("remove keepMe").status, 0) << "a key of one's own, absent: nothing to do";
}

// Whenever the pane's tool does nothing it says why on standard error.
TEST_F(SettingsVocabularyTest, PrefsToolSaysWhyItDidNothing) {
  const std::string file = (device_ / "var/mobile/Library/Preferences/org.tallowgate.orvessa.plist").string();
  struct Case {
    const char* arguments;
    int status;
    std::string error;  // standard error, whole
  };
  const Case withoutFile[] = {
      {"list", 1, "orvessa-prefs: " + file + ": no settings file\n"},
      {"list --json", 1, "orvessa-prefs: " + file + ": no settings file\n"},
      {"get hideLS", 1, "orvessa-prefs: " + file + ": no settings file\n"},
      {"respring", 1, "orvessa-prefs: no home screen is running on " + device_.string() +
                          " (no simulator holds it): nothing relaunched\n"},
  };
  for (const Case& c : withoutFile) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = prefs(c.arguments, " 2>&1 >/dev/null");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.output, c.error);
  }
  ASSERT_EQ(prefs("set keepMe true").status, 0);
  const Case withFile[] = {
      {"get hideLS", 1, "orvessa-prefs: " + file + ": 'hideLS' is not in the settings file\n"},
      {"get hideLs", 1, "orvessa-prefs: " + file + ": 'hideLs' is not in the settings file; unknown settings key 'hideLs' (did you mean 'hideLS'?)\n"},
      {"get keepMe", 0, ""},
      {"list", 0, ""},
  };
  for (const Case& c : withFile) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = prefs(c.arguments, " 2>&1 >/dev/null");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.output, c.error);
  }
}

// An imported file's known keys of an unexpected type are taken as they are (the deliverables read
// them, and tests need such files) with a warning; a misspelt key still needs --force.
TEST_F(SettingsVocabularyTest, ImportWarnsOfKnownKeysOfAnotherType) {
  const fs::path given = folder_.path() / "given.plist";
  std::ofstream(given) << testing_support::xmlPlist(
      "<key>positionType</key><true/><key>hideLS</key><string>ture</string><key>keepMe</key><integer>3</integer>"
      "<key>noIcon</key><true/>");
  const ToolRun imported = prefs("import " + quoted(given), " 2>&1 >/dev/null");
  EXPECT_EQ(imported.status, 0);
  EXPECT_EQ(imported.output, "orvessa-prefs: " + given.string() + ": 'positionType' holds a bool; the deliverables read it as an int (imported as it is)\n" +
                                 "orvessa-prefs: " + given.string() + ": 'hideLS' holds a string; the deliverables read it as a bool (imported as it is)\n");
  EXPECT_TRUE(contains(stored(), "\"positionType\": true, \"hideLS\": \"ture\", \"keepMe\": 3, \"noIcon\": true")) << stored();

  std::ofstream(given) << testing_support::xmlPlist("<key>hideLs</key><true/>");
  const ToolRun refused = prefs("import " + quoted(given));
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(contains(refused.output, "(did you mean 'hideLS'?); --force imports it all the same")) << refused.output;
  EXPECT_EQ(prefs("import --force " + quoted(given)).status, 0);
}

}  // namespace
