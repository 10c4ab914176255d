// The front-app pass, driven by apps coming to the front of the simulated home screen.
#include <gtest/gtest.h>

#include "host/plist.h"
#include "host/statusbar.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "sim/platform/services/status_bar_view.h"
#include "tests/fixture.h"

namespace {

using sim::device::HomeScreen;
using testing_support::stampOf;
using testing_support::trueKeys;

// kIcon is the status item's identifier, which iconShows creates and sim::statusIcon reads back.
constexpr const char* kIcon = "org.tallowgate.orvessa";
constexpr const char* kPhone = "com.apple.mobilephone";

class FrontAppTest : public testing_support::DeviceTest {
 protected:
  // "absent", "true" or "false": a key of the settings file.
  std::string fileValue(std::string_view key) const {
    // "absent" covers both an unreadable or missing file and a missing key. It stays apart from
    // "false", which followCalls writes for the phone apps.
    auto settings = file();
    if (!settings || !settings->contains(key)) return "absent";
    return settings->boolValue(key) ? "true" : "false";
  }
  // Sets a known icon before the pass, so any later image or visibility change comes from the
  // pass.
  void iconShows(const char* image, bool visible) {
    auto* other = host::statusbar::createItem(host::statusbar::itemClass(), kIcon, host::statusbar::kRight);
    host::statusbar::setImageName(other, image);
    host::statusbar::setVisible(other, visible);
  }
};

// Trace: frontApp() is empty, so followCalls sets inCallDetectEnabled in the file, writes and
// posts, then takes its non-phone branch and posts again. followInApp writes and posts a third
// time, setting isOrvessaInAppActive false only when enableInApp is on, which is why the file
// keeps true with the option off.
TEST_F(FrontAppTest, HomeScreenArmsCallDetection) {
  for (bool inApp : {false, true}) {
    SCOPED_TRACE(inApp ? "enableInApp on" : "enableInApp off");
    std::vector<std::string_view> keys{"isOrvessaActive", "inCall", "isOrvessaInAppActive"};
    if (inApp) keys.push_back("enableInApp");
    auto& home = start(keys);
    const uint64_t posts = changePosts();

    const size_t mark = home.recorder().events().size();
    home.appToFront(std::nullopt);
    // SpringBoard's own work ran, before anything of the tweak's.
    EXPECT_EQ(home.recorder().events().at(mark), "springboard.front (home screen)");
    EXPECT_GT(home.recorder().events().size(), mark + 1);
    EXPECT_EQ(fileValue("inCallDetectEnabled"), "true");
    EXPECT_EQ(fileValue("isOrvessaInAppActive"), inApp ? "false" : "true");
    EXPECT_EQ(changePosts(), posts + 3);
    EXPECT_TRUE(tweakSnapshot().inCallDetectEnabled);
    // These are the two names setCurrentHost wrote, read back in name order.
    EXPECT_EQ(trueKeysIn(currentHostStorePath()), (std::vector<std::string>{"inCallDetectEnabled", "isOrvessaActive"}));

    // The reloaded file keeps detection on, so with quiet mode active the veto holds.
    home.runLoop();
    EXPECT_TRUE(tweakSnapshot().inCallDetectEnabled);
    EXPECT_FALSE(home.incomingCall().callObject);
  }
}

// For kPhone with armed keys, followCalls writes false and posts, and followInApp writes and posts
// again: 2 posts and no current-host store. "com.apple.MobilePhone" differs in case, so is() fails
// and the non-phone branch runs. With quiet mode or inCall off, only followInApp's post is left.
TEST_F(FrontAppTest, CallDetectionFollowsThePhoneApps) {
  struct Case {
    const char* app;
    std::vector<std::string_view> keys;
    const char* fileDetect;  // "inCallDetectEnabled" in the file after the pass
    bool currentHost;        // the current-host store holds the mode and call detection
    uint64_t posts;
  };
  const std::vector<std::string_view> armed{"isOrvessaActive", "inCall", "inCallDetectEnabled"};
  const Case cases[] = {
      {kPhone, armed, "false", false, 2},
      {"com.apple.facetime", armed, "false", false, 2},
      {"com.apple.MobilePhone", armed, "true", true, 2},  // another app
      {"com.apple.springboard", armed, "true", true, 2},
      {"com.example.chat", armed, "true", true, 2},
      {kPhone, {"inCall", "inCallDetectEnabled"}, "true", false, 1},             // quiet mode off
      {kPhone, {"isOrvessaActive", "inCallDetectEnabled"}, "true", false, 1},    // call option off
      {"com.example.chat", {"isOrvessaActive", "inCall"}, "absent", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.app << " with " << c.keys.size() << " keys, " << c.fileDetect);
    auto& home = start(c.keys);
    const bool detectBefore = tweakSnapshot().inCallDetectEnabled;
    const uint64_t posts = changePosts();

    home.appToFront(c.app);
    EXPECT_EQ(fileValue("inCallDetectEnabled"), c.fileDetect);
    EXPECT_EQ(changePosts(), posts + c.posts);
    EXPECT_EQ(std::filesystem::exists(currentHostStorePath()), c.currentHost);
    // Right after the pass, only the non-phone branch changes the snapshot; a file write alone
    // waits for the reload.
    EXPECT_EQ(tweakSnapshot().inCallDetectEnabled, c.currentHost || detectBefore);

    home.runLoop();  // the reload takes the file's value
    // The reload follows the file alone, so in the last case the absent key reads false even
    // though the current-host store holds true.
    EXPECT_EQ(tweakSnapshot().inCallDetectEnabled, c.fileDetect == std::string("true"));
  }
}

// Markers are the listItem: keys. With one marker, releaseMarker shows the quiet image, a visible
// Orvessa icon. With two, it removes com.chat's marker and leaves the icon alone. With quiet mode
// or iconNoti off, it removes nothing.
TEST_F(FrontAppTest, MarkerRelease) {
  struct Case {
    const char* name;
    std::vector<std::string_view> keys;
    const char* image;  // the icon after the pass
    bool visible;
    std::vector<std::string> markersAfter;
  };
  const std::vector<std::string_view> released{"isOrvessaActive", "iconNoti", "Silenced:com.chat", "listItem:com.chat"};
  auto with = [&](std::vector<std::string_view> more) {
    std::vector<std::string_view> keys = released;
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
  };
  const Case cases[] = {
      {"the only marker", released, "Orvessa", true, {}},
      {"two markers", with({"listItem:com.mail"}), "Noti", false, {"listItem:com.mail"}},
      {"the only marker, in-app mode engaged", with({"enableInApp", "inAppVesk:com.chat"}), "Orvessa", true, {}},
      {"the only marker, calls followed", with({"inCall"}), "Orvessa", true, {}},
      {"iconNoti off", {"isOrvessaActive", "Silenced:com.chat", "listItem:com.chat"}, "Noti", false, {"listItem:com.chat"}},
      {"quiet mode off", {"iconNoti", "Silenced:com.chat", "listItem:com.chat"}, "Noti", false, {"listItem:com.chat"}},
      {"not an answered app", {"isOrvessaActive", "iconNoti", "listItem:com.chat"}, "Noti", false, {"listItem:com.chat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& home = start(c.keys);
    // The icon starts as Noti and hidden, so a visible Orvessa icon can only come from the
    // release.
    iconShows("Noti", false);

    home.appToFront("com.chat");
    EXPECT_EQ(sim::statusIcon(kIcon)->image, c.image);
    EXPECT_EQ(sim::statusIcon(kIcon)->visible, c.visible);
    home.runLoop();
    // The release lasts: the pass's own writes do not bring the marker back.
    std::vector<std::string> markers;
    for (const std::string& key : file()->keys())
      if (key.starts_with("listItem:")) markers.push_back(key);
    EXPECT_EQ(markers, c.markersAfter);
    EXPECT_EQ(tweakSnapshot().markerKeys.items(), c.markersAfter);
    EXPECT_TRUE(sim::alertsOnScreen().empty());
  }
}

TEST_F(FrontAppTest, AMarkerIsReleasedThroughTheAnyHostScopeWithoutAPost) {
  // An in-app app with the in-app option off and calls not followed: the release is all the pass
  // does, so nothing later in it writes the file or posts.
  auto& home = start({"isOrvessaActive", "iconNoti", "Silenced:com.chat", "listItem:com.chat", "inAppVesk:com.chat"});
  const uint64_t posts = changePosts();
  const size_t mark = home.recorder().events().size();
  home.appToFront("com.chat");
  // The only file write comes after the any-host synchronize: followCalls returns without inCall,
  // and followInApp returns for a listed app whose in-app option is off.
  EXPECT_EQ(std::vector<std::string>(home.recorder().events().begin() + static_cast<std::ptrdiff_t>(mark),
                                     home.recorder().events().end()),
            (std::vector<std::string>{"springboard.front com.chat", "prefs.set any-host listItem:com.chat nil",
                                      "prefs.synchronize any-host", "file.written settings"}));
  EXPECT_EQ(fileValue("listItem:com.chat"), "absent");
  EXPECT_EQ(changePosts(), posts);
}

// With quiet mode off, followCalls returns at once; followInApp alone sets isOrvessaInAppActive
// true, writes and posts once.
TEST_F(FrontAppTest, InAppModeFollowsTheFrontApp) {
  auto& home = start({"enableInApp", "inNotiInApp", "inAppVesk:com.game", "Silenced:com.game"});
  uint64_t posts = changePosts();
  home.appToFront("com.game");
  EXPECT_EQ(home.frontApp(), "com.game");
  EXPECT_EQ(fileValue("isOrvessaInAppActive"), "true");
  EXPECT_EQ(changePosts(), ++posts);
  home.runLoop();
  EXPECT_FALSE(home.bulletinBanner("com.chat"));  // engaged, without quiet mode

  for (std::optional<std::string> app : {std::optional<std::string>("com.other"), std::optional<std::string>()}) {
    // com.game comes to the front first, so in-app mode is engaged before another app or the home
    // screen turns it off again.
    home.appToFront("com.game");
    home.appToFront(app);
    EXPECT_EQ(fileValue("isOrvessaInAppActive"), "false");
    home.runLoop();
    EXPECT_TRUE(home.bulletinBanner("com.chat"));
  }
}

// A listed app with enableInApp off makes followInApp return before writing or posting. Any other
// app is written and posted although nothing is set, and the rewrite shows as a new inode.
TEST_F(FrontAppTest, WithTheInAppOptionOffOnlyOtherAppsRewriteTheFile) {
  auto& home = start({"isOrvessaInAppActive", "inAppVesk:com.game", "Silenced:com.game"});
  testing_support::FileStamp before = stampOf(settingsPath());
  uint64_t posts = changePosts();
  home.appToFront("com.game");
  EXPECT_EQ(stampOf(settingsPath()), before);
  EXPECT_EQ(changePosts(), posts);

  home.appToFront("com.other");
  testing_support::FileStamp after = stampOf(settingsPath());
  EXPECT_NE(after.inode, before.inode);
  EXPECT_EQ(trueKeysIn(settingsPath()),
            (std::vector<std::string>{"Silenced:com.game", "inAppVesk:com.game", "isOrvessaInAppActive"}));
  EXPECT_EQ(changePosts(), posts + 1);
}

// For com.example.new, offerPrompt returns because the file is unreadable, and the write finds no
// dictionary: 2 posts and no file. On the home screen set() runs, so a missing file gets a
// dictionary and an unreadable one stays as it was; its three posts bring the count to 5.
TEST_F(FrontAppTest, WithoutAReadableFileNothingIsAskedAndOnlyOwnKeysAreCreated) {
  for (bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "unreadable file" : "no file");
    auto& home = start({"isOrvessaActive", "inCall", "checkApp"});
    if (unreadable)
      writeSettingsBytes("<plist><dict>");
    else
      std::filesystem::remove(settingsPath());
    const testing_support::FileStamp damaged = stampOf(settingsPath());
    const uint64_t posts = changePosts();

    home.appToFront("com.example.new");
    EXPECT_TRUE(sim::alertsOnScreen().empty());
    EXPECT_FALSE(tweakSnapshot().promptPending);
    EXPECT_EQ(stampOf(settingsPath()), damaged);  // nothing of its own to put there
    EXPECT_EQ(changePosts(), posts + 2);
    EXPECT_TRUE(tweakSnapshot().inCallDetectEnabled);

    home.appToFront(std::nullopt);
    EXPECT_EQ(changePosts(), posts + 5);
    if (unreadable) {
      EXPECT_EQ(stampOf(settingsPath()), damaged);
    } else {
      auto settings = file();
      ASSERT_TRUE(settings);
      // The new file holds only the pass's own key; the snapshot's other true keys are not carried
      // into it.
      EXPECT_EQ(settings->keys(), std::vector<std::string>{"inCallDetectEnabled"});
      EXPECT_TRUE(settings->boolValue("inCallDetectEnabled"));
    }
  }
}

}  // namespace
