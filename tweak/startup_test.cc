// The tweak loaded into the simulated home-screen process: start-up, the hook table per system
// version, the indicator at launch, and the observers.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "host/device.h"
#include "host/notify.h"
#include "host/plist.h"
#include "host/springboard.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/services/status_bar_view.h"
#include "tests/fixture.h"
#include "tweak/hook_table.h"

namespace {

using orvessa::tweak::hookTable;
using orvessa::tweak::MethodKind;

// Adds nothing to the device fixture; each test below boots its own simulated home screen.
class StartUpTest : public testing_support::DeviceTest {};

// The methods the tweak must replace, written out here rather than taken from its table or from
// the shared message declarations, so that a misspelt name in either shows. "+" marks a class
// method; `from` and `upTo` bound the system versions (empty: no bound).
struct ExpectedHook {
  const char* className;
  const char* selector;
  // Both bounds are inclusive, since the band check below uses >= and <=: 8.1.2 lies in the band
  // ending at "8.1.2", and 8.2 in the band starting at "8.2".
  const char* from = "";
  const char* upTo = "";
};
// Twenty entries, eighteen of them unbounded. The two SBBulletinBannerController entries split the
// versions, so a device gets at most one of them. At 8.1.3, which is past 8.1.2 but before 8.2, it
// gets neither, and eighteen methods are replaced.
const ExpectedHook kExpectedHooks[] = {
    {"SpringBoard", "applicationDidFinishLaunching:"},
    {"SpringBoard", "applicationSignificantTimeChange:"},
    {"SpringBoard", "frontDisplayDidChange:"},
    {"SBMediaController", "setRingerMuted:"},
    {"TUTelephonyCall", "initWithCall:"},
    {"CTCallCenter", "init"},
    {"CTCall", "+callForCTCallRef:"},
    {"SBLockScreenNotificationListController", "observer:addBulletin:forFeed:playLightsAndSirens:withReply:"},
    {"SBLockScreenViewController", "suppressesNotificationCenter"},
    {"SBBannerController", "_presentBannerForContext:reason:"},
    {"SBBulletinObserverViewController", "observer:addBulletin:forFeed:"},
    {"SBBulletinRootViewController", "loadView"},
    {"PHInCallRootViewController", "initWithNibName:bundle:"},
    {"PHInCallRootViewController", "_willAppearInRemoteViewController:"},
    {"PHInCallRootViewController", "viewDidAppear:"},
    {"PHInCallRootViewController", "viewWillAppear:"},
    {"PHInCallRootViewController", "loadView"},
    {"MPUSystemMediaControlsViewController", "nowPlayingController:playbackStateDidChange:"},
    {"SBBulletinBannerController", "observer:addBulletin:forFeed:playLightsAndSirens:withReply:", "8.2", ""},
    {"SBBulletinBannerController", "observer:addBulletin:forFeed:", "", "8.1.2"},
};

// Turns the table's "+" spelling into the flag the home screen expects: "+callForCTCallRef:" is
// looked up as "callForCTCallRef:" with classMethod true.
bool isReplaced(sim::device::HomeScreen& home, const ExpectedHook& hook) {
  std::string_view selector = hook.selector;
  const bool classMethod = selector.starts_with('+');
  return home.isReplaced(hook.className, classMethod ? selector.substr(1) : selector, classMethod);
}

// Runs every expected entry against each version, so a hook placed on the wrong side of an edge
// fails as a mismatch for that version.
TEST_F(StartUpTest, HookTableFollowsTheSystemVersion) {
  // Each band's edges, and one version well inside the newest band.
  for (const char* version : {"7.1", "8.1.2", "8.1.3", "8.2", "10.0"}) {
    SCOPED_TRACE(version);
    freshDevice({.systemVersion = version});
    auto& home = boot();
    for (const ExpectedHook& hook : kExpectedHooks) {
      // An empty bound is unbounded: `!*hook.from` is true for "" and short-circuits the
      // comparison.
      const bool inBand = (!*hook.from || host::device::compareNumeric(version, hook.from) >= 0) &&
                          (!*hook.upTo || host::device::compareNumeric(version, hook.upTo) <= 0);
      EXPECT_EQ(isReplaced(home, hook), inBand) << hook.className << " " << hook.selector;
    }
  }
  // Nothing beyond those: every entry of the table is one of them.
  EXPECT_EQ(hookTable().size(), std::size(kExpectedHooks));
  for (const auto& entry : hookTable()) {
    // Table entries carry their kind separately; the "+" is put back so they compare equal to the
    // list's spelling.
    const std::string selector = (entry.kind == MethodKind::Class ? "+" : "") + std::string(entry.selector);
    EXPECT_TRUE(std::any_of(std::begin(kExpectedHooks), std::end(kExpectedHooks), [&](const ExpectedHook& hook) {
      return hook.className == entry.className && hook.selector == selector;
    })) << entry.className << " " << selector;
  }
}

// The replacement must sit on CTCall's metaclass; an instance method of the same name stays the
// host's own.
TEST_F(StartUpTest, ClassMethodIsReplacedOnTheMetaclassOnly) {
  auto& home = boot();
  EXPECT_TRUE(home.isReplaced("CTCall", "callForCTCallRef:", /*classMethod=*/true));
  EXPECT_FALSE(home.isReplaced("CTCall", "callForCTCallRef:", /*classMethod=*/false));
  // The instance send reaches the host's unreplaced instance method (call.instance-for-ref). The
  // class-object send goes through the replacement, which still calls the host's class method
  // exactly once (call.for-ref).
  host::sb::callForCTCallRef.send(host::rt::createInstance(host::rt::getClass("CTCall")), nullptr);
  host::sb::callForCTCallRef.send(host::rt::classObject(host::rt::getClass("CTCall")), nullptr);
  EXPECT_EQ(home.recorder().count("call.instance-for-ref"), 1u);
  EXPECT_EQ(home.recorder().count("call.for-ref"), 1u);  // called through
}

// Checks a replacement on a method each class only inherits: both sends must record their own
// class name.
TEST_F(StartUpTest, EachLoadViewEntryKeepsItsOwnOriginal) {
  auto& home = boot();
  // Both classes only inherit loadView; each replacement must call through to it with its own
  // receiver, and the superclass must stay the host's own.
  EXPECT_TRUE(home.isReplaced("SBBulletinRootViewController", "loadView"));
  EXPECT_TRUE(home.isReplaced("PHInCallRootViewController", "loadView"));
  EXPECT_FALSE(home.isReplaced("UIViewController", "loadView"));
  home.recorder().clear();
  host::sb::loadView.send(home.instance("SBBulletinRootViewController"));
  host::sb::loadView.send(home.instance("PHInCallRootViewController"));
  // SBLockScreenViewController has no loadView entry, so its send shows that the shared
  // UIViewController method still runs unreplaced.
  host::sb::loadView.send(home.instance("SBLockScreenViewController"));
  EXPECT_EQ(home.recorder().events(),
            (std::vector<std::string>{"SBBulletinRootViewController.loadView", "PHInCallRootViewController.loadView",
                                      "SBLockScreenViewController.loadView"}));
}

// Each event is recorded by the host's own method, so it appears only if the replacement called
// through and passed the bulletin on.
TEST_F(StartUpTest, ReplacementsCallThroughWithTheirArguments) {
  auto& home = boot();
  home.recorder().clear();
  host::rt::Object* bulletin = home.makeBulletin("com.example.mail");
  host::sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply.send(home.instance("SBLockScreenNotificationListController"),
                                                                         nullptr, bulletin, 0, true, nullptr);
  host::sb::observerAddBulletinForFeed.send(home.instance("SBBulletinObserverViewController"), nullptr, bulletin, 0);
  host::sb::setRingerMuted.send(home.instance("SBMediaController"), true);
  host::rt::Object* center = home.instance("CTCallCenter");
  // A replacement of init must hand back the original's result, here the same centre object.
  EXPECT_EQ(host::sb::init.send(center), center);
  EXPECT_EQ(home.recorder().events(), (std::vector<std::string>{"lockscreen.listed com.example.mail",
                                                                "centre.listed com.example.mail", "ringer.muted",
                                                                "call.center-created"}));
}

// With no file the snapshot keeps its defaults; the hooks and observers are still installed.
TEST_F(StartUpTest, NoSettingsFileStillRegistersAndInstallsEverything) {
  auto& home = boot();
  EXPECT_FALSE(std::filesystem::exists(settingsPath()));
  const auto& s = tweakSnapshot();
  EXPECT_FALSE(s.isOrvessaActive);
  EXPECT_TRUE(s.silencedApps.empty());
  // 8.4: every entry but the one for 8.1.2 and earlier.
  EXPECT_EQ(std::count_if(std::begin(kExpectedHooks), std::end(kExpectedHooks),
                          [&](const ExpectedHook& hook) { return isReplaced(home, hook); }),
            std::ssize(kExpectedHooks) - 1);

  // The change observer is registered: a file written now reaches the snapshot on the next turn.
  writeSettings("<key>isOrvessaActive</key><true/>");
  host::notify::post(orvessa::settings::kChangeNotification);
  EXPECT_FALSE(tweakSnapshot().isOrvessaActive);  // never inside the post
  home.runLoop();
  EXPECT_TRUE(tweakSnapshot().isOrvessaActive);
}

TEST_F(StartUpTest, IndicatorAtLaunch) {
  struct Case {
    const char* positionType;  // nullptr: key absent
    bool active;
    bool noIcon;
    std::optional<int> alignment;  // nothing: no icon
  };
  // Absent or 0 gives alignment 2, and 1 gives 1. With 2 or -1 no item is created at all. Cases
  // with the same outcome differ in noIcon, so launch ignores that option.
  const Case cases[] = {
      {nullptr, true, true, 2}, {nullptr, false, true, 2}, {"0", true, false, 2},
      {"1", false, true, 1},    {"1", true, false, 1},     {"2", true, true, std::nullopt},
      {"-1", true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.positionType ? c.positionType : "absent") + (c.active ? " active" : " inactive"));
    // Drops the previous case's home screen and device root, so boot() starts each case from its
    // own settings file.
    home_.reset();
    root_.clear();
    std::string entries = std::string("<key>isOrvessaActive</key><") + (c.active ? "true" : "false") + "/>" +
                          "<key>noIcon</key><" + (c.noIcon ? "true" : "false") + "/>";
    if (c.positionType) entries += std::string("<key>positionType</key><integer>") + c.positionType + "</integer>";
    writeSettings(entries);
    boot();
    std::optional<sim::StatusIcon> icon = sim::statusIcon("org.tallowgate.orvessa");
    ASSERT_EQ(icon.has_value(), c.alignment.has_value());
    if (icon) {
      EXPECT_EQ(icon->alignment, *c.alignment);
      EXPECT_EQ(icon->image, "Orvessa");
      EXPECT_EQ(icon->visible, c.active);  // the indicator option is not consulted at launch
    }
    // The library's one exported variable holds the status-bar item when one was made, so it is
    // non-null exactly when an icon exists.
    void* itemBar = dlsym(home_->tweakHandle(), "orvessaItemBar");
    ASSERT_NE(itemBar, nullptr);
    EXPECT_EQ(*static_cast<void**>(itemBar) != nullptr, c.alignment.has_value());
    std::filesystem::remove_all(root_);
  }
}

// With no status-bar service the launch creates no icon, yet the settings still load.
TEST_F(StartUpTest, WithoutTheStatusBarServiceNothingBreaks) {
  makeDevice({.hasStatusBar = false});
  writeSettings("<key>isOrvessaActive</key><true/>");
  boot();
  EXPECT_FALSE(sim::statusIcon("org.tallowgate.orvessa"));
  EXPECT_TRUE(tweakSnapshot().isOrvessaActive);
}

// Position 0 puts the icon at alignment 2. A new position reaches the snapshot at once, but the
// existing item keeps its place until the process is relaunched.
TEST_F(StartUpTest, PositionChangeMovesTheIconOnlyAfterARelaunch) {
  writeSettings("<key>isOrvessaActive</key><true/><key>positionType</key><integer>0</integer>");
  auto& home = boot();
  writeSettings("<key>isOrvessaActive</key><true/><key>positionType</key><integer>1</integer>");
  host::notify::post(orvessa::settings::kChangeNotification);
  home.runLoop();
  EXPECT_EQ(tweakSnapshot().positionType, 1);
  EXPECT_EQ(sim::statusIcon("org.tallowgate.orvessa")->alignment, 2);

  host::notify::post(orvessa::settings::kRespringNotification);
  home.runLoop();
  EXPECT_EQ(home.recorder().count("springboard.relaunch"), 1u);
  auto icon = sim::statusIcon("org.tallowgate.orvessa");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->alignment, 1);
  EXPECT_EQ(icon->items, 1);  // the old process's item went with it
}

TEST_F(StartUpTest, RelaunchStartsAfreshFromTheFile) {
  writeSettings("<key>Silenced:com.a</key><true/>");
  auto& home = boot();
  // In-memory state set by hand, to show that a relaunch builds a new snapshot rather than
  // carrying the old one over.
  const_cast<orvessa::settings::SettingsSnapshot&>(tweakSnapshot()).promptPending = true;
  writeSettings("<key>Silenced:com.b</key><true/>");  // no notification: the running tweak cannot know
  EXPECT_TRUE(tweakSnapshot().silencedApps.contains("com.a"));
  ASSERT_TRUE(home.relaunch());
  EXPECT_FALSE(tweakSnapshot().promptPending);  // a new process, a new snapshot
  EXPECT_FALSE(tweakSnapshot().silencedApps.contains("com.a"));
  EXPECT_TRUE(tweakSnapshot().silencedApps.contains("com.b"));
}

// The change is written and posted by a forked child, so the observer must pick it up across
// processes.
TEST_F(StartUpTest, APostFromAnotherProcessReachesTheSnapshot) {
  writeSettings("<key>isOrvessaActive</key><false/>");
  auto& home = boot();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The settings pane: its own process on the same device.
    sim::attachProcess(root_, "Preferences");
    orvessa::settings::modifySettings([](host::plist::Dictionary& d) {
      d.setBool("isOrvessaActive", true);
      d.setBool("Silenced:com.chat", true);
    });
    host::notify::post(orvessa::settings::kChangeNotification);
    // _exit skips atexit handlers and static destructors, so the child does not run the test
    // framework's exit work as well.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The parent runs the loop only after the child has exited, so the post is already queued and
  // the file is complete when the observer reads it.
  home.runLoop();
  EXPECT_TRUE(tweakSnapshot().isOrvessaActive);
  EXPECT_TRUE(tweakSnapshot().silencedApps.contains("com.chat"));
}

// The translator observer must not create a missing file. An existing one is read and written back
// with the same keys and values; the spacing may be dropped.
TEST_F(StartUpTest, TranslatorFileIsRewrittenUnchangedOrLeftAbsent) {
  makeDevice();
  auto translator = root_ / "var/mobile/Library/Preferences/org.tallowgate.orvessa.translator.plist";
  auto& home = boot();
  EXPECT_FALSE(std::filesystem::exists(translator));  // missing: not created

  {
    std::ofstream out(translator);
    out << testing_support::xmlPlist("<key>lang</key>  <string>fr</string>");
  }
  host::notify::post(orvessa::settings::kTranslatorNotification);
  home.runLoop();
  // The same file as `translator`, named by its on-device path, which host reads resolve inside
  // the simulated root.
  auto rewritten = host::plist::readDictionary("/var/mobile/Library/Preferences/org.tallowgate.orvessa.translator.plist");
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->keys(), std::vector<std::string>{"lang"});
  EXPECT_NE(readFile(translator).find("<string>fr</string>"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(settingsPath()));  // nothing else touched
}

TEST(Deliverable, ExportsOnlyItsItemVariable) {
  // RTLD_NOLOAD only finds a copy already in this process, never loads one; any reference it took
  // is released at once.
  void* handle = dlopen(ORVESSA_TWEAK_PATH, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  // Read the dynamic symbol table without loading the library (its start-up needs a device).
  std::string command = "nm -D --defined-only " + testing_support::quoted(ORVESSA_TWEAK_PATH);
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> exported;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    std::string text(line);
    std::string name = text.substr(text.find_last_of(' ') + 1);
    name.erase(name.find_last_not_of("\n") + 1);
    // In 64-bit nm output the value takes 16 hex digits and a space, so the type letter sits at
    // index 17. In "0000000000012340 B orvessaItemBar" that is 'B', and the name is read after the
    // last space. Type 'A' marks absolute symbols and is not counted.
    char type = text.size() > 17 ? text[17] : '?';
    if (type != 'A') exported.push_back(name);
  }
  pclose(pipe);
  // Exactly one defined dynamic symbol: the item variable that the IndicatorAtLaunch test looks up
  // with dlsym.
  EXPECT_EQ(exported, std::vector<std::string>{"orvessaItemBar"});
}

}  // namespace
