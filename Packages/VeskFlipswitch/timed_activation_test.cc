// The alternate action: the count-down alert, its answer, the off timer and the end of the
// count-down, on the virtual clock.
#include <gtest/gtest.h>

#include <fstream>

#include "host/alert.h"
#include "sim/platform/process/device_config.h"
#include "sim/platform/process/run_loop.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "sim/platform/services/status_bar_view.h"
#include "tests/switch_fixture.h"

namespace {

using sim::device::SwitchPanel;
using switch_testing::IconCalls;
using switch_testing::kIcon;
using Entries = std::map<std::string, std::string>;
using testing_support::stampOf;

// The cancel text given to create is button 0, as kCancelButton expects; the start button added
// after it is 1.
constexpr int64_t kCancel = 0;
constexpr int64_t kStart = 1;

class TimedActivationTest : public switch_testing::SwitchTest {
 protected:
  // The alternate action: the id of the alert it put on screen (0 when none came).
  uint64_t openCountDown() {
    // Only growth by exactly one alert counts, and then the newest on screen is taken; otherwise
    // 0, so a failed alternate action cannot pass as an older alert.
    const size_t before = sim::alertsOnScreen().size();
    panel_->alternateAction();
    std::vector<sim::AlertOnScreen> shown = sim::alertsOnScreen();
    return shown.size() == before + 1 ? shown.back().id : 0;
  }
  // A count-down of `seconds`, started by the user.
  void startCountDown(double seconds) {
    uint64_t alert = openCountDown();
    ASSERT_NE(alert, 0u);
    ASSERT_TRUE(sim::setCountDown(alert, seconds));
    ASSERT_TRUE(sim::answerAlert(alert, kStart));
  }
  void writeBundleStrings(const std::string& text) {
    std::filesystem::path folder = root_ / "Library/PreferenceBundles/Orvessa.bundle/en.lproj";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Localizable.strings") << text;
  }
  void writeCurrentHostStore(const std::string& entries) {
    std::ofstream(currentHostStorePath()) << testing_support::xmlPlist(entries);
  }
};

struct TextsCase {
  std::string name;
  std::optional<std::string> strings;  // the bundle's table; nothing: no bundle at all
  std::string message, cancel, start;
};

TEST_F(TimedActivationTest, TheAlertTakesTheBundlesTextsOrEnglishOnes) {
  const std::string englishMessage = "Quiet mode goes on now and off again when the count-down ends.";
  // An unreadable table leaves every text in English, like a missing bundle: localized turns an
  // empty answer or one equal to the key into the English text.
  const std::vector<TextsCase> cases = {
      {"no bundle", std::nullopt, englishMessage, "Cancel", "Start"},
      {"every text",
       R"("ALERT_TIMER_MESSAGE" = "Wie lange?"; "CANCEL_ALERT_TIMER_MESSAGE" = "Abbrechen"; "START_ALERT_TIMER_MESSAGE" = "Los";)",
       "Wie lange?", "Abbrechen", "Los"},
      {"one text", R"("START_ALERT_TIMER_MESSAGE" = "Los";)", englishMessage, "Cancel", "Los"},
      {"an unreadable table", "\"ALERT_TIMER_MESSAGE\" = ", englishMessage, "Cancel", "Start"},
  };
  for (const TextsCase& c : cases) {
    SCOPED_TRACE(c.name);
    freshDevice();
    if (c.strings) writeBundleStrings(*c.strings);
    startPanel();
    ASSERT_NE(openCountDown(), 0u);
    const sim::AlertOnScreen alert = sim::alertsOnScreen().back();
    EXPECT_EQ(alert.title, "Orvessa");
    EXPECT_EQ(alert.message, c.message);
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{c.cancel, c.start}));
    EXPECT_EQ(alert.cancelIndex, kCancel);
    EXPECT_EQ(alert.countDown, 0.0) << "a count-down picker inside";
  }
}

// The title names the time wherever the translation puts it; a translation with no place for it
// would hide until when, so the English form stands in.
TEST_F(TimedActivationTest, TheQuietUntilTitleAlwaysShowsTheTime) {
  // %@ is replaced by the time wherever it stands. A text without it (even one with %d) falls back
  // to the whole English text, and so does a table without the key, which answers with the key
  // itself.
  const struct {
    const char* name;
    std::optional<std::string> strings;
    const char* title;
  } cases[] = {
      {"no bundle", std::nullopt, "Quiet until 07:00"},
      {"translated", R"("QUIET_UNTIL_TITLE" = "Ruhig bis %@";)", "Ruhig bis 07:00"},
      {"the time first", R"("QUIET_UNTIL_TITLE" = "%@ ruhig";)", "07:00 ruhig"},
      {"no placeholder", R"("QUIET_UNTIL_TITLE" = "Ruhig";)", "Quiet until 07:00"},
      {"another placeholder", R"("QUIET_UNTIL_TITLE" = "Ruhig bis %d";)", "Quiet until 07:00"},
      {"not in the table", R"("START_ALERT_TIMER_MESSAGE" = "Los";)", "Quiet until 07:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshDevice();
    // Quiet now, until the schedule's next end at 07:00.
    writeSettings(
        "<key>isOrvessaActive</key><true/><key>quietHours</key><true/><key>quietHoursStart</key><integer>1320</integer>"
        "<key>quietHoursEnd</key><integer>420</integer>");
    if (c.strings) writeBundleStrings(*c.strings);
    startPanel();
    // The end written as 420 shows as 07:00: switchTitle prints 420 / 60 = 7 and 420 % 60 = 0 as
    // %02d:%02d.
    EXPECT_EQ(panel_->title(), c.title);
  }
}

// Cancel only erases the alert's entry and releases its picker. startCountDown never runs, so
// there is no write, no announcement, no timer and no item from refreshItem.
TEST_F(TimedActivationTest, CancelChangesNothingButThePicker) {
  writeSettings("<key>noIcon</key><true/><key>isOrvessaActive</key><false/>");
  startPanel();
  const testing_support::FileStamp before = stampOf(settingsPath());
  uint64_t alert = openCountDown();
  ASSERT_TRUE(sim::setCountDown(alert, 600));
  ASSERT_TRUE(sim::answerAlert(alert, kCancel));

  EXPECT_TRUE(sim::alertsOnScreen().empty());
  EXPECT_EQ(stampOf(settingsPath()), before);
  EXPECT_EQ(changePosts(), 0u);
  EXPECT_EQ(sim::loop::pendingTimers(), 0u);
  EXPECT_FALSE(sim::statusIcon(kIcon)) << "no item made";
  sim::loop::advance(3600);
  EXPECT_EQ(stampOf(settingsPath()), before);
}

struct DurationCase {
  std::string name;
  double chosen;
  double armed;  // the whole seconds the timer runs
  bool noIcon;
};

// std::trunc cuts the chosen duration to whole seconds: 90.75 arms 90 and 61.999 arms 61, never
// rounding up.
TEST_F(TimedActivationTest, StartSwitchesOnAndArmsTheWholeSecondsChosen) {
  const std::vector<DurationCase> cases = {
      {"1 h 30 min", 5400, 5400, true},
      {"a fraction is cut off", 90.75, 90, true},
      {"just under a second more", 61.999, 61, false},
  };
  for (const DurationCase& c : cases) {
    SCOPED_TRACE(c.name);
    freshDevice();
    // vibrateEnabled is on in every case to show that starting never vibrates; noIcon varies to
    // show that it alone decides whether the item is shown.
    writeSettings(std::string("<key>vibrateEnabled</key><true/><key>noIcon</key>") + (c.noIcon ? "<true/>" : "<false/>"));
    startPanel();
    startCountDown(c.chosen);

    EXPECT_EQ(fileMode(), "true");
    EXPECT_EQ(changePosts(), 1u);
    EXPECT_EQ(vibrations(), 0u) << "starting does not vibrate";
    std::optional<sim::StatusIcon> icon = sim::statusIcon(kIcon);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->visible, c.noIcon);
    EXPECT_EQ(sim::loop::pendingTimers(), 1u);

    // One second short of the armed seconds the mode is still on. The last second sends fireAway,
    // and countDownEnded writes off and announces a second time.
    sim::loop::advance(c.armed - 1);
    EXPECT_EQ(fileMode(), "true") << "a second early";
    EXPECT_EQ(changePosts(), 1u);
    sim::loop::advance(1);
    EXPECT_EQ(fileMode(), "false");
    EXPECT_EQ(changePosts(), 2u);
    EXPECT_EQ(sim::loop::pendingTimers(), 0u);
  }
}

TEST_F(TimedActivationTest, ASecondStartReplacesTheFirstAndOnlyItFires) {
  writeSettings("<key>noIcon</key><true/>");
  startPanel();
  startCountDown(600);
  sim::loop::advance(100);
  startCountDown(1200);  // ends at 1300
  EXPECT_EQ(sim::loop::pendingTimers(), 1u);
  EXPECT_EQ(changePosts(), 2u);

  // 100 + 1199 = 1299, one second before the second timer's end at 100 + 1200 = 1300; the first,
  // due at 600, would already have switched off.
  sim::loop::advance(1199);  // 1299: the first would have ended long ago
  EXPECT_EQ(fileMode(), "true");
  EXPECT_EQ(changePosts(), 2u);
  sim::loop::advance(1);
  EXPECT_EQ(fileMode(), "false");
  EXPECT_EQ(changePosts(), 3u);
  sim::loop::advance(5000);
  EXPECT_EQ(changePosts(), 3u) << "it ends once";
}

TEST_F(TimedActivationTest, OpenAlertsEachAnswerWithTheirOwnDuration) {
  writeSettings("<key>noIcon</key><true/>");
  startPanel();
  const uint64_t first = openCountDown(), second = openCountDown(), third = openCountDown();
  ASSERT_TRUE(first && second && third);
  sim::setCountDown(first, 600);
  sim::setCountDown(second, 1200);
  sim::setCountDown(third, 300);

  // Someone else's alert with this delegate: not a count-down of ours.
  host::alert::Alert* other = host::alert::create("Other", "", panel_->dataSource(), "OK");
  // This alert was not made by showCountDownAlert, so no entry in openCountDowns matches it and
  // answerCountDown returns without starting anything.
  host::alert::show(other);
  ASSERT_TRUE(sim::answerAlert(sim::alertsOnScreen().back().id, 0));
  EXPECT_EQ(changePosts(), 0u);

  ASSERT_TRUE(sim::answerAlert(second, kStart));  // the last one opened is not the one answered
  sim::loop::advance(1000);
  EXPECT_EQ(fileMode(), "true") << "armed with the second alert's 1200 s";
  ASSERT_TRUE(sim::answerAlert(third, kCancel));
  EXPECT_EQ(sim::loop::pendingTimers(), 1u) << "cancelling another alert leaves the count-down running";
  ASSERT_TRUE(sim::answerAlert(first, kStart));  // at 1000, 600 s: ends at 1600
  // The first's start at 1000 replaces the timer, ending at 1000 + 600 = 1600. Had the second's
  // timer survived, it would have switched off at 1200, before this check at 1599.
  sim::loop::advance(599);
  EXPECT_EQ(fileMode(), "true") << "the second's timer was replaced";
  sim::loop::advance(1);
  EXPECT_EQ(fileMode(), "false");
  EXPECT_TRUE(sim::alertsOnScreen().empty());
}

// The end does not look at the mode: even after a manual off it writes off again. It removes the
// listItem: keys, the markers here, from the file and from the current-host store, and keeps every
// other key.
TEST_F(TimedActivationTest, TheEndSwitchesOffAndClearsMarkersEvenWhenAlreadyOff) {
  writeSettings(
      "<key>noIcon</key><true/><key>vibrateEnabled</key><true/><key>hideLS</key><true/>"
      "<key>positionType</key><integer>1</integer><key>listItem:com.a</key><true/><key>listItem:com.b</key><true/>");
  writeCurrentHostStore(
      "<key>listItem:com.a</key><true/><key>listItem:com.b</key><true/><key>inCallDetectEnabled</key><true/>");
  SwitchPanel& panel = startPanel();
  startCountDown(600);
  panel.apply(0);  // off by hand; the count-down keeps running
  ASSERT_EQ(fileMode(), "false");
  const uint64_t postsBefore = changePosts(), vibrationsBefore = vibrations();
  IconCalls icon;

  sim::loop::advance(600);

  EXPECT_EQ(fileEntries(), (Entries{{"noIcon", "true"},
                                    {"vibrateEnabled", "true"},
                                    {"hideLS", "true"},
                                    {"positionType", "1"},
                                    {"isOrvessaActive", "false"}}));
  EXPECT_EQ(trueKeysIn(currentHostStorePath()), std::vector<std::string>{"inCallDetectEnabled"});
  EXPECT_EQ(changePosts(), postsBefore + 1);
  EXPECT_EQ(vibrations(), vibrationsBefore) << "the end does not vibrate";
  std::optional<sim::StatusIcon> shown = sim::statusIcon(kIcon);
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->visible);
  EXPECT_EQ(shown->image, "Orvessa");
  // Alignment 1 comes from positionType 1, which the end rereads into the cache before
  // refreshItem. During the icon calls the counters read 1 vibration and 3 posts (the start's 1
  // and the manual off's 2), because the end announces only after hiding the item.
  EXPECT_EQ(shown->alignment, 1);
  // Shown while the markers go, as the notification centre does it, then hidden within the call.
  EXPECT_EQ(icon.calls(), (std::vector<std::string>{"image Orvessa (vibrations 1, posts 3)", "visible 1 (vibrations 1, posts 3)",
                                                    "image Orvessa (vibrations 1, posts 3)", "visible 0 (vibrations 1, posts 3)"}));
}

// Without PCSimpleTimer no timer is pending and the mode stays on for a whole day. timerClass is
// still null afterwards, so startCountDown calls getClass again on the next start.
TEST_F(TimedActivationTest, WithoutTheTimerClassNothingIsArmedAndTheNextStartLooksAgain) {
  sim::DeviceConfig config;
  config.hasSimpleTimer = false;
  makeDevice(config);
  writeSettings("<key>noIcon</key><true/>");
  startPanel(config);
  startCountDown(600);
  EXPECT_EQ(fileMode(), "true");
  EXPECT_EQ(sim::loop::pendingTimers(), 0u);
  sim::loop::advance(86400);
  EXPECT_EQ(fileMode(), "true") << "quiet mode stays on";

  // The class turns up in the process later: the next start finds it.
  ASSERT_NE(host::rt::defineClass("PCSimpleTimer", nullptr), nullptr);
  startCountDown(60);
  EXPECT_EQ(sim::loop::pendingTimers(), 1u);
  sim::loop::advance(60);
  EXPECT_EQ(fileMode(), "false");
}

// With no file, the start's modification writes only the mode: the refresh calls only read
// positionType and noIcon into local copies, so the new file gets neither.
TEST_F(TimedActivationTest, AMissingFileIsCreatedAndAnUnreadableOneLeftAlone) {
  makeDevice();
  startPanel();
  startCountDown(60);
  EXPECT_EQ(fileEntries(), (Entries{{"isOrvessaActive", "true"}}));
  // With the file removed before the end, fileExists fails inside the modification, so no marker
  // scan runs and the file comes back holding only the off mode.
  std::filesystem::remove(settingsPath());
  sim::loop::advance(60);
  EXPECT_EQ(fileEntries(), (Entries{{"isOrvessaActive", "false"}}));

  // A plist cut off mid-dictionary: the writes below leave its stamp unchanged, yet the start
  // still announces once and arms its timer, and the end announces once more.
  writeSettingsBytes("<plist><dict><key>listItem:com.a</key><true/>");
  writeCurrentHostStore("<key>listItem:com.a</key><true/>");
  const testing_support::FileStamp unreadable = stampOf(settingsPath());
  const uint64_t posts = changePosts();
  startCountDown(60);
  EXPECT_EQ(stampOf(settingsPath()), unreadable);
  EXPECT_EQ(changePosts(), posts + 1);
  EXPECT_EQ(sim::loop::pendingTimers(), 1u) << "armed all the same";
  sim::loop::advance(60);
  EXPECT_EQ(stampOf(settingsPath()), unreadable);
  EXPECT_EQ(changePosts(), posts + 2);
  // Markers come only from keys found in the settings dictionary; none are found in the unreadable
  // file, so the current-host store keeps its key.
  EXPECT_EQ(trueKeysIn(currentHostStorePath()), std::vector<std::string>{"listItem:com.a"}) << "no marker known, none removed";
  // countDownEnded refreshes the item, sets its image and hides it whatever noIcon says, so an
  // item exists and is hidden.
  std::optional<sim::StatusIcon> icon = sim::statusIcon(kIcon);
  ASSERT_TRUE(icon);
  EXPECT_FALSE(icon->visible);
}

}  // namespace
