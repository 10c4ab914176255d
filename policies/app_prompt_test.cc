// The app prompt as apps come to the front, and the block-based alert it is shown with.
#include <gtest/gtest.h>

#include <fstream>

#include "host/alert.h"
#include "host/plist.h"
#include "policies/app_prompt.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "sim/device/settings_bundle.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "tests/fixture.h"

namespace {

using sim::device::HomeScreen;
using testing_support::trueKeys;

// Each test starts from a fresh device booted by start(); settings are written before boot(), so
// the booted home screen starts with those entries, and the settings bundle is installed unless
// withBundle is false.
class AppPromptTest : public testing_support::DeviceTest {
 protected:
  HomeScreen& start(const std::string& entries, bool withBundle = true) {
    freshDevice();
    if (withBundle) sim::device::installSettingsBundle(root_);
    writeSettings(entries);
    return boot();
  }
  // Joins each alert's title and message with ": ", one string per alert on screen, in the order
  // sim::alertsOnScreen gives them.
  std::vector<std::string> titlesOnScreen() const {
    std::vector<std::string> titles;
    for (const auto& alert : sim::alertsOnScreen()) titles.push_back(alert.title + ": " + alert.message);
    return titles;
  }
};

TEST_F(AppPromptTest, TheAnswerIsStoredAndTakesEffectAfterTheReload) {
  // Both answers run in one test; start() calls freshDevice each pass, so the YES pass leaves
  // nothing behind for the NO pass.
  for (bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "YES" : "NO");
    auto& home = start(trueKeys({"checkApp", "isOrvessaActive", "hideLS"}));
    home.appToFront("com.chat");
    auto shown = sim::alertsOnScreen();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Orvessa");
    EXPECT_EQ(shown[0].message, "Keep this app's notifications quiet while Orvessa is on?");
    // The message is the installed bundle's text, not the built-in English one checked in
    // TextsComeFromTheSettingsBundleOrEnglish; the cancel button "No" is index 0.
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"No", "Yes"}));
    EXPECT_EQ(shown[0].cancelIndex, 0);
    EXPECT_EQ(home.recorder().count("alert.shown Orvessa"), 1u);
    EXPECT_TRUE(tweakSnapshot().promptPending);
    // Taken before answering, so the check after it shows the answer posts exactly one change
    // notification.
    const uint64_t posts = changePosts();

    ASSERT_TRUE(home.answerAlertWith(yes ? "Yes" : "No"));
    EXPECT_TRUE(sim::alertsOnScreen().empty());
    EXPECT_EQ(changePosts(), posts + 1);
    EXPECT_FALSE(tweakSnapshot().promptPending);
    auto settings = file();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->contains("Silenced:com.chat"));
    EXPECT_EQ(settings->boolValue("Silenced:com.chat"), yes);
    EXPECT_TRUE(settings->boolValue("checkApp"));  // the rest of the file as it was
    // Not before the change notification comes back.
    EXPECT_FALSE(tweakSnapshot().answeredApps.contains("com.chat"));

    // The loop delivers the change notification and the snapshot reloads; with hideLS on, YES
    // silences com.chat and hides its lock-screen bulletin, hence !yes.
    home.runLoop();
    EXPECT_TRUE(tweakSnapshot().answeredApps.contains("com.chat"));
    EXPECT_EQ(tweakSnapshot().silencedApps.contains("com.chat"), yes);
    EXPECT_EQ(home.lockScreenBulletin("com.chat"), !yes);
    home.appToFront("com.chat");
    EXPECT_TRUE(sim::alertsOnScreen().empty());  // answered: never asked again
  }
}

// Four front-app events give one alert: promptPending holds off every later prompt, including the
// repeat of com.a, and std::nullopt stands for the home screen.
TEST_F(AppPromptTest, OnePromptAtATime) {
  auto& home = start(trueKeys({"checkApp"}));
  home.appToFront("com.a");
  home.appToFront("com.b");
  home.appToFront(std::nullopt);
  home.appToFront("com.a");
  EXPECT_EQ(sim::alertsOnScreen().size(), 1u);
  EXPECT_EQ(home.recorder().count("alert.shown"), 1u);

  ASSERT_TRUE(home.answerAlertWith("No"));
  home.runLoop();
  // com.a was answered NO and the reload ran, so com.b is the one still unanswered.
  home.appToFront("com.b");  // the next unanswered app
  ASSERT_EQ(sim::alertsOnScreen().size(), 1u);
  // Index 1 is the second button, YES, so Silenced:com.b becomes true while Silenced:com.a stays
  // in the file as false.
  ASSERT_TRUE(home.answerAlert(1));
  home.runLoop();
  EXPECT_EQ(trueKeysIn(settingsPath()), (std::vector<std::string>{"Silenced:com.b", "checkApp"}));
  EXPECT_FALSE(file()->boolValue("Silenced:com.a"));
  EXPECT_TRUE(file()->contains("Silenced:com.a"));
}

TEST_F(AppPromptTest, WhoIsOffered) {
  struct Case {
    const char* name;
    std::vector<std::string_view> keys;
    std::optional<std::string> app;
    bool offered;
  };
  // The answered-NO case relies on the Silenced:com.quiet entry appended at start; the last
  // identifier is 8 bytes ending in a control byte.
  const Case cases[] = {
      {"an unanswered app", {"checkApp"}, "com.chat", true},
      {"an app with a marker but no answer", {"checkApp", "isOrvessaActive", "iconNoti", "listItem:com.chat"}, "com.chat", true},
      {"checkApp off", {}, "com.chat", false},
      {"an app answered NO", {"checkApp"}, "com.quiet", false},
      {"the springboard identifier", {"checkApp"}, "com.apple.springboard", false},
      {"the home screen", {"checkApp"}, std::nullopt, false},
      {"an identifier the file could not store", {"checkApp"}, std::string("com.bad\x01", 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& home = start(trueKeys(c.keys) + "<key>Silenced:com.quiet</key><false/>");
    home.appToFront(c.app);
    EXPECT_EQ(sim::alertsOnScreen().size(), c.offered ? 1u : 0u);
    EXPECT_EQ(tweakSnapshot().promptPending, c.offered);
  }
}

TEST_F(AppPromptTest, TextsComeFromTheSettingsBundleOrEnglish) {
  struct Case {
    const char* name;
    const char* table;  // the bundle's English table; null: no bundle at all
    std::string message;
    std::vector<std::string> buttons;
  };
  // The built-in fallback text, shown whenever the bundle gives no usable message.
  const std::string english = "Silence this app's notifications while Orvessa is on?";
  // A missing key falls back for that text alone ("No" beside "Ja"); empty strings and an
  // unparseable table fall back for all three texts.
  const Case cases[] = {
      {"no bundle", nullptr, english, {"No", "Yes"}},
      {"translated", "\"ALERT_MESSAGE\" = \"Diese App stumm?\";\n\"NO_MESSAGE\" = \"Nein\";\n\"YES_MESSAGE\" = \"Ja\";\n",
       "Diese App stumm?", {"Nein", "Ja"}},
      {"a key missing", "\"ALERT_MESSAGE\" = \"Diese App stumm?\";\n\"YES_MESSAGE\" = \"Ja\";\n", "Diese App stumm?",
       {"No", "Ja"}},
      {"empty texts", "\"ALERT_MESSAGE\" = \"\";\n\"NO_MESSAGE\" = \"\";\n\"YES_MESSAGE\" = \"\";\n", english, {"No", "Yes"}},
      {"a damaged table", "\"ALERT_MESSAGE\" = \"Diese", english, {"No", "Yes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshDevice();
    // The bundle is built by hand so each case writes its own table; a null table leaves the
    // bundle out entirely.
    if (c.table) {
      auto lproj = root_ / "Library/PreferenceBundles/Orvessa.bundle/en.lproj";
      std::filesystem::create_directories(lproj);
      std::ofstream(lproj / "Localizable.strings") << c.table;
    }
    writeSettings(trueKeys({"checkApp"}));
    auto& home = boot();
    home.appToFront("com.chat");
    auto shown = sim::alertsOnScreen();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Orvessa");
    EXPECT_EQ(shown[0].message, c.message);
    EXPECT_EQ(shown[0].buttons, c.buttons);
    // The second button is YES in every language.
    ASSERT_TRUE(home.answerAlert(1));
    EXPECT_TRUE(file()->boolValue("Silenced:com.chat"));
  }
}

// Calls the category directly: every show overwrites the process's single pair of handler slots,
// so whichever alert is dismissed next runs the handlers of the latest show.
TEST_F(AppPromptTest, DismissalsRunTheHandlersOfTheLatestShow) {
  start(trueKeys({}));
  std::vector<std::string> heard;
  // name is captured by value into each handler, so the recorded text shows which show's handlers
  // ran.
  auto show = [&](const std::string& name, std::vector<std::string> others) {
    return orvessa::policies::showAlertViewWithTitle.send(
        host::rt::classObject(host::alert::alertViewClass()), name, "message", "Cancel", others,
        [&heard, name](int32_t other) { heard.push_back(name + " select " + std::to_string(other)); },
        [&heard, name] { heard.push_back(name + " cancel"); });
  };
  ASSERT_NE(show("first", {"A", "B", "C"}), nullptr);
  ASSERT_NE(show("second", {"D"}), nullptr);
  auto shown = sim::alertsOnScreen();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Cancel", "A", "B", "C"}));

  // The first alert is dismissed with index 3 and runs the second show's onSelect with 3 - 1 = 2;
  // the second alert is then cancelled with index 0.
  EXPECT_TRUE(sim::answerAlert(shown[0].id, 3));
  EXPECT_TRUE(sim::answerAlert(shown[1].id, 0));
  ASSERT_NE(show("third", {"E"}), nullptr);
  // The third show replaced the slots, so index 1 gives "third select 0".
  EXPECT_TRUE(sim::answerAlert(sim::alertsOnScreen().at(0).id, 1));
  EXPECT_EQ(heard, (std::vector<std::string>{"second select 2", "second cancel", "third select 0"}));
}

}  // namespace
