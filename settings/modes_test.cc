// Named modes: the rules a mode's name keeps, what a mode's keys put over the top level's in the
// snapshot, files of hostile shape, and the rule where several schedules meet.
#include "settings/modes.h"

#include <gtest/gtest.h>

#include "settings/mode_schedules.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "tests/fixture.h"

namespace {

namespace settings = orvessa::settings;
using settings::snapshot;

TEST(ModeNames, AreBoundedPlainText) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"Sleep", true},
      {"Work – late", true},                              // any printable text
      {"<i onclick=x>Sleep&amp;", true},                  // markup is text: escaped where drawn
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},                      // bounded in bytes
      {std::string(21, '\0') + "\xe2\x80\x93", false},
      {"", false},
      {"Sle\tep", false},                                 // C0 control
      {"Sleep\x7f", false},                               // DEL
      {"Sle\xc2\x85" "ep", false},                        // C1 control (NEL)
      {"Work/late", false},                               // ends the name in a key
      {"\xff\xfe", false},                                // not UTF-8
      {"\xed\xa0\x80", false},                            // a surrogate
      {"\xc0\xaf", false},                                // an overlong form
  };
  for (const Case& c : cases) EXPECT_EQ(settings::isValidModeName(c.name), c.valid) << testing::PrintToString(c.name);

  const auto split = settings::splitModeKey("mode:Sleep/Silenced:com.a/b");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->mode, "Sleep");
  EXPECT_EQ(split->key, "Silenced:com.a/b");  // only the first '/' ends the name
  EXPECT_FALSE(settings::splitModeKey("mode:Sleep"));
  EXPECT_FALSE(settings::splitModeKey("mode:/hideLS"));
  EXPECT_FALSE(settings::splitModeKey("Mode:Sleep/hideLS"));
}

TEST(ModeFlags, EveryFlagAModeReadsIsASettingOfAMode) {
  for (const settings::FlagField& flag : settings::kModeFlags) EXPECT_TRUE(settings::isModeSetting(flag.key)) << flag.key;
  EXPECT_EQ(std::size(settings::kModeFlags), std::size(settings::kModeFlagKeys));
  EXPECT_FALSE(settings::isModeSetting("isOrvessaActive"));  // a mode is switched, never switches itself
  EXPECT_FALSE(settings::isModeSetting("quietHoursApplied"));
}

class ModeLoadTest : public testing_support::DeviceTest {
 protected:
  void SetUp() override {
    makeDevice();
    sim::attachProcess(root_, "SpringBoard");
    snapshot() = {};
  }
};

TEST_F(ModeLoadTest, TheModeOnPutsItsKeysOverTheTopLevel) {
  writeSettings(R"(
    <key>isOrvessaActive</key><true/>
    <key>hideLS</key><true/>
    <key>inNoti</key><true/>
    <key>Silenced:com.top</key><true/>
    <key>Allowed:+1000</key><true/>
    <key>mode:Sleep/inNoti</key><false/>
    <key>mode:Sleep/inCall</key><true/>
    <key>mode:Sleep/Silenced:com.night</key><true/>
    <key>mode:Sleep/Silenced:com.off</key><false/>
    <key>mode:Sleep/image</key><string>Moon</string>
    <key>mode:Sleep/quietHours</key><true/>
    <key>mode:Sleep/quietHoursStart</key><integer>1320</integer>
    <key>mode:Sleep/quietHoursEnd</key><integer>420</integer>
    <key>mode:Work/hideLS</key><false/>
    <key>activeMode</key><string>Sleep</string>)");
  settings::settingsLoad();
  const auto& s = snapshot();
  EXPECT_EQ(s.activeMode, "Sleep");
  EXPECT_TRUE(s.hideLS);    // not set by the mode: the top level's
  EXPECT_FALSE(s.inNoti);   // the mode's own
  EXPECT_TRUE(s.inCall);
  EXPECT_EQ(s.silencedApps.items(), std::vector<std::string>{"com.night"});  // the mode's list, whole
  EXPECT_EQ(s.allowedCallers.items(), std::vector<std::string>{"+1000"});    // it sets none: the top level's
  EXPECT_EQ(s.quietImage, "Moon");
  EXPECT_FALSE(s.quietHours.active());  // a mode's schedule is its own, never the default mode's
  ASSERT_EQ(s.modeSchedules.size(), 2u);
  EXPECT_EQ(s.modeSchedules[0].mode, "Sleep");
  EXPECT_TRUE(s.modeSchedules[0].schedule.active());
  EXPECT_FALSE(s.modeSchedules[1].schedule.active());

  // The mode gone while it is named: the default mode, the top level's keys.
  writeSettings(R"(
    <key>isOrvessaActive</key><true/>
    <key>inNoti</key><true/>
    <key>Silenced:com.top</key><true/>
    <key>mode:Work/hideLS</key><false/>
    <key>activeMode</key><string>Sleep</string>)");
  settings::settingsLoad();
  EXPECT_EQ(s.activeMode, "");
  EXPECT_TRUE(s.inNoti);
  EXPECT_EQ(s.silencedApps.items(), std::vector<std::string>{"com.top"});
  EXPECT_EQ(s.quietImage, "Orvessa");
}

TEST_F(ModeLoadTest, AnOwnEditWithModesIsResolvedAsAWholeLoadResolvesIt) {
  writeSettings(R"(
    <key>hideLS</key><false/>
    <key>mode:Sleep/hideLS</key><true/>
    <key>activeMode</key><string>Sleep</string>)");
  settings::settingsLoad();
  EXPECT_TRUE(snapshot().hideLS);
  // This process's own write of a top-level key the mode covers: the mode's value still holds.
  settings::modifySettings([](host::plist::Dictionary& file) { file.setBool("hideLS", false); });
  settings::settingsLoad();
  EXPECT_TRUE(snapshot().hideLS);
  // And its own switch to the default mode: the top level's.
  settings::modifySettings([](host::plist::Dictionary& file) { file.remove("activeMode"); });
  settings::settingsLoad();
  EXPECT_FALSE(snapshot().hideLS);
  EXPECT_EQ(snapshot().activeMode, "");
}

TEST_F(ModeLoadTest, HostileModeKeysAreIgnoredAndTheFileKept) {
  std::string entries = R"(
    <key>mode:Sleep/hideLS</key><dict><key>a</key><dict><key>b</key><true/></dict></dict>
    <key>mode:Sleep/image</key><integer>7</integer>
    <key>mode:Sleep/quietHoursStart</key><string>22:00</string>
    <key>mode:Sleep/Silenced:com.a</key><array><true/></array>
    <key>mode:Sleep/isOrvessaActive</key><true/>
    <key>activeMode</key><dict/>)";
  for (int i = 0; i < 40; ++i) entries += "<key>mode:M" + std::to_string(i) + "/hideLS</key><true/>";
  writeSettings(entries);
  const std::string before = readFile(settingsPath());
  settings::settingsLoad();
  const auto& s = snapshot();
  EXPECT_FALSE(s.hideLS);          // a dictionary reads false, as everywhere
  EXPECT_EQ(s.activeMode, "");     // not a string: the default mode
  EXPECT_FALSE(s.isOrvessaActive); // a mode never switches quiet mode
  EXPECT_EQ(s.modeSchedules.size(), settings::kMostModes);  // Sleep and the first 31 others
  EXPECT_EQ(s.modeSchedules[0].mode, "Sleep");
  EXPECT_FALSE(s.modeSchedules[0].schedule.start);  // text is no time
  EXPECT_EQ(readFile(settingsPath()), before);  // a load only reads
}

// Two schedules: Work 09:00-17:00 and Sleep 16:00-07:00, every day, in UTC.
class ModeSchedulesTest : public testing_support::DeviceTest {
 protected:
  void SetUp() override {
    makeDevice();
    sim::attachProcess(root_, "SpringBoard");
    work_ = hours(540, 1020);
    sleep_ = hours(960, 420);
    schedules_ = {{"Work", &work_}, {"Sleep", &sleep_}};
  }
  static settings::QuietHours hours(int start, int end) {
    settings::QuietHours q;
    q.on = true;
    q.start = start;
    q.end = end;
    return q;
  }
  // Monday 2027-01-04 at a minute of the day, UTC.
  static double monday(int minute) { return 1799020800.0 + minute * 60.0; }

  settings::QuietHours work_, sleep_;
  std::vector<settings::ModeSchedule> schedules_;
};

TEST_F(ModeSchedulesTest, TheNewestPeriodWinsAndAScheduleEndsOnlyItsOwnMode) {
  struct Case {
    const char* what;
    int minute;
    bool on;
    const char* current;
    std::optional<settings::ScheduledState> expected;
  } cases[] = {
      {"Work starts, off before", 540, false, "", settings::ScheduledState{true, "Work"}},
      {"Work starts over a hand-switched mode", 540, true, "Focus", settings::ScheduledState{true, "Work"}},
      {"Sleep starts inside Work", 960, true, "Work", settings::ScheduledState{true, "Sleep"}},
      {"Work ends while Sleep is on: Sleep stays", 1020, true, "Sleep", std::nullopt},
      {"Work ends while Work is on: Sleep, still in its period", 1020, true, "Work", settings::ScheduledState{true, "Sleep"}},
      {"Work ends while a hand-switched mode is on", 1020, true, "Focus", std::nullopt},
      {"Work ends while off: the schedules' state", 1020, false, "", settings::ScheduledState{true, "Sleep"}},
      {"Sleep ends while Sleep is on: off", 420, true, "Sleep", settings::ScheduledState{false, ""}},
  };
  for (const Case& c : cases) {
    const auto got = settings::stateAtBoundary(schedules_, monday(c.minute), c.on, c.current);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->on, c.expected->on) << c.what;
    EXPECT_EQ(got->mode, c.expected->mode) << c.what;
  }
  // The boundaries of both, as one line.
  EXPECT_EQ(settings::nextBoundary(schedules_, monday(600)), monday(960));
  EXPECT_EQ(settings::lastBoundary(schedules_, monday(1000)), monday(960));
}

TEST_F(ModeSchedulesTest, PeriodsThatMeetHandOverAtTheBoundary) {
  // Sleep ends at 09:00, when Work starts: Work, whichever is listed first.
  sleep_ = hours(1320, 540);
  for (auto order : {schedules_, std::vector<settings::ModeSchedule>{schedules_[1], schedules_[0]}}) {
    const auto got = settings::stateAtBoundary(order, monday(540), true, "Sleep");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->on);
    EXPECT_EQ(got->mode, "Work");
  }
  // Two periods that start together: the first listed.
  sleep_ = hours(540, 600);
  EXPECT_EQ(settings::scheduledMode(schedules_, monday(540)), "Work");
}

}  // namespace
