// The toggle listener, driven by toggle events through the simulated home screen.
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/activator.h"
#include "host/plist.h"
#include "host/sound.h"
#include "host/statusbar.h"
#include "listener/orvessa_listener.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/services/sounds_played.h"
#include "sim/platform/services/status_bar_view.h"
#include "sim/platform/services/toggle_events.h"
#include "tests/fixture.h"

namespace {

using sim::device::HomeScreen;
using testing_support::stampOf;
using testing_support::trueKeys;

constexpr const char* kIcon = "org.tallowgate.orvessa";

class ListenerTest : public testing_support::DeviceTest {
 protected:
  // The icon as another holder of the same identifier left it, so that a change by the tweak shows.
  void iconShows(const char* image, bool visible) {
    auto* other = host::statusbar::createItem(host::statusbar::itemClass(), kIcon, host::statusbar::kRight);
    host::statusbar::setImageName(other, image);
    host::statusbar::setVisible(other, visible);
  }
};

TEST_F(ListenerTest, TwoEventsReturnTheModeAndPostNothing) {
  for (bool vibrate : {true, false}) {
    SCOPED_TRACE(vibrate ? "vibrateEnabled" : "no vibration");
    std::vector<std::string_view> keys{"Silenced:com.chat", "hideLS"};
    if (vibrate) keys.push_back("vibrateEnabled");
    auto& home = start(keys);
    const uint64_t posts = changePosts();
    const testing_support::FileStamp before = stampOf(settingsPath());

    EXPECT_TRUE(home.toggleEvent().handled);
    EXPECT_TRUE(tweakSnapshot().isOrvessaActive);
    const testing_support::FileStamp afterOn = stampOf(settingsPath());
    EXPECT_NE(afterOn.inode, before.inode);
    EXPECT_TRUE(file()->boolValue("isOrvessaActive"));
    // The mode is in force at once: the next silenced bulletin is held back.
    EXPECT_FALSE(home.lockScreenBulletin("com.chat"));

    EXPECT_TRUE(home.toggleEvent().handled);
    EXPECT_FALSE(tweakSnapshot().isOrvessaActive);
    EXPECT_NE(stampOf(settingsPath()).inode, afterOn.inode);
    auto settings = file();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->contains("isOrvessaActive"));
    EXPECT_FALSE(settings->boolValue("isOrvessaActive"));
    EXPECT_TRUE(settings->boolValue("Silenced:com.chat"));  // the rest of the file as it was

    home.runLoop();
    EXPECT_EQ(changePosts(), posts);
    EXPECT_EQ(sim::soundCount(host::sound::kVibrate), vibrate ? 2u : 0u);
    EXPECT_EQ(home.recorder().count("toggle.handled"), 2u);
  }
}

TEST_F(ListenerTest, CallDetectionFollowsTheModeOnlyWithItsOption) {
  struct Case {
    bool inCall;
    bool active;  // before the event
    bool detect;  // "inCallDetectEnabled" before the event
    bool detectAfter;
  };
  // Without the option each row starts where the coupling would take it from, so that a coupling
  // that ignores the option shows.
  const Case cases[] = {
      {true, false, false, true},
      {true, true, true, false},
      {false, false, false, false},
      {false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "inCall " << c.inCall << ", switching " << (c.active ? "off" : "on"));
    std::vector<std::string_view> keys{"vibrateEnabled"};
    if (c.inCall) keys.push_back("inCall");
    if (c.active) keys.push_back("isOrvessaActive");
    if (c.detect) keys.push_back("inCallDetectEnabled");
    auto& home = start(keys);

    home.toggleEvent();
    EXPECT_EQ(tweakSnapshot().inCallDetectEnabled, c.detectAfter);
    EXPECT_EQ(file()->boolValue("inCallDetectEnabled"), c.detect);  // in memory only
    // The call policy sees the coupling at once.
    EXPECT_EQ(home.incomingCall().callObject, !(c.detectAfter && !c.active));
  }
}

TEST_F(ListenerTest, SwitchingOnShowsTheIconOnlyWithTheIndicatorOption) {
  {
    SCOPED_TRACE("noIcon false");
    auto& home = start({"isOrvessaActive"});
    ASSERT_TRUE(sim::statusIcon(kIcon)->visible);  // at launch the icon follows the mode alone
    home.toggleEvent();
    EXPECT_FALSE(sim::statusIcon(kIcon)->visible);
    home.toggleEvent();
    EXPECT_FALSE(sim::statusIcon(kIcon)->visible);
  }
  {
    SCOPED_TRACE("noIcon true");
    auto& home = start({"noIcon"});
    iconShows("Noti", false);
    home.toggleEvent();
    EXPECT_EQ(sim::statusIcon(kIcon)->image, "Orvessa");
    EXPECT_TRUE(sim::statusIcon(kIcon)->visible);
    iconShows("Noti", true);
    home.toggleEvent();
    EXPECT_FALSE(sim::statusIcon(kIcon)->visible);
    EXPECT_EQ(sim::statusIcon(kIcon)->image, "Noti");  // switching off only hides
  }
}

TEST_F(ListenerTest, AMissingOrUnreadableFileIsReplacedByOneHoldingTheMode) {
  for (const char* damage : {"", "<plist><dict>"}) {
    SCOPED_TRACE(*damage ? "unreadable file" : "no file");
    auto& home = start({"noIcon", "Silenced:com.chat"});
    if (*damage)
      writeSettingsBytes(damage);
    else
      std::filesystem::remove(settingsPath());

    EXPECT_TRUE(home.toggleEvent().handled);
    auto settings = file();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->keys(), std::vector<std::string>{"isOrvessaActive"});
    EXPECT_TRUE(settings->boolValue("isOrvessaActive"));
    EXPECT_TRUE(sim::statusIcon(kIcon)->visible);  // from the snapshot, as the file said at launch
  }
}

// The replaced file's bytes may be one stray byte from readable: each distinct unreadable file is
// kept beside the new one, once, and the copies never overwrite each other.
TEST_F(ListenerTest, AReplacedUnreadableFileIsKeptBesideIt) {
  auto& home = start({"noIcon"});
  const std::filesystem::path folder = settingsPath().parent_path();
  const std::string base = settingsPath().filename().string();
  struct Step {
    std::string damage;
    const char* copy;  // where its bytes must be afterwards
  };
  const Step steps[] = {
      {"<plist><dict><key>hideLS</key><true/>", ".unreadable"},
      {"<plist><dict><key>hideLS</key><true/>", ".unreadable"},  // the same bytes: no second copy
      {std::string("\xEF\xBB\xBF<plist>\0", 12), ".unreadable.2"},
  };
  for (const Step& step : steps) {
    writeSettingsBytes(step.damage);
    EXPECT_TRUE(home.toggleEvent().handled);
    ASSERT_TRUE(file());
    EXPECT_EQ(file()->keys(), std::vector<std::string>{"isOrvessaActive"});
    EXPECT_EQ(readFile(folder / (base + step.copy)), step.damage);
  }
  EXPECT_FALSE(std::filesystem::exists(folder / (base + ".unreadable.3")));
}

// When no copy can be made (here: a folder stands where the copy would go and the file is not a
// regular file either), the unreadable file is not replaced.
TEST_F(ListenerTest, AnUnreadableFileThatCannotBeKeptIsNotReplaced) {
  auto& home = start({"noIcon"});
  std::filesystem::remove(settingsPath());
  ::mkfifo(settingsPath().c_str(), 0600);
  EXPECT_TRUE(home.toggleEvent().handled);
  EXPECT_TRUE(std::filesystem::is_fifo(settingsPath()));
}

TEST_F(ListenerTest, AnAbortChangesNothing) {
  auto& home = start({"isOrvessaActive", "noIcon", "vibrateEnabled"});
  iconShows("Noti", true);
  const testing_support::FileStamp before = stampOf(settingsPath());
  sim::ToggleEventResult result = home.abortToggleEvent();
  EXPECT_TRUE(result.delivered);
  EXPECT_FALSE(result.handled);
  EXPECT_EQ(stampOf(settingsPath()), before);
  EXPECT_TRUE(tweakSnapshot().isOrvessaActive);
  EXPECT_EQ(sim::statusIcon(kIcon)->image, "Noti");
  EXPECT_TRUE(sim::statusIcon(kIcon)->visible);
  EXPECT_EQ(sim::soundCount(host::sound::kVibrate), 0u);
  EXPECT_EQ(home.recorder().events().back(), "toggle.aborted");
}

TEST_F(ListenerTest, BelongsToNoExclusiveAssignmentGroup) {
  start({});
  host::rt::Class* cls = host::rt::getClass(orvessa::listener::kClassName);
  const auto& groups = host::activator::requiresExclusiveAssignmentGroupsForListenerName;
  ASSERT_NE(groups.implementationFor(cls), nullptr);
  host::rt::Object* listener = host::rt::createInstance(cls);
  EXPECT_TRUE(groups.send(listener, host::activator::sharedActivator(), "org.tallowgate.orvessa").empty());
  EXPECT_TRUE(groups.send(listener, nullptr, "any.other.name").empty());
}

TEST_F(ListenerTest, RegisteredOnlyInsideTheHomeScreenWithTheService) {
  {
    freshDevice();
    home_ = std::make_unique<HomeScreen>(root_, ORVESSA_TWEAK_PATH);
    ASSERT_TRUE(home_->boot()) << home_->lastError();
    EXPECT_TRUE(sim::hasListener(orvessa::listener::kListenerName));
    EXPECT_NE(host::rt::getClass(orvessa::listener::kClassName), nullptr);
    home_->relaunch();  // loaded afresh, registered afresh
    EXPECT_TRUE(home_->toggleEvent().handled);
  }

  {
    SCOPED_TRACE("a device without the toggle-event service");
    auto& home = start({}, {.hasActivator = false});
    EXPECT_FALSE(sim::hasListener(orvessa::listener::kListenerName));
    EXPECT_EQ(host::rt::getClass(orvessa::listener::kClassName), nullptr);
    EXPECT_FALSE(home.toggleEvent().delivered);
    EXPECT_EQ(home.recorder().events().back(), "toggle.unheard");
  }

  {
    SCOPED_TRACE("another process");
    freshDevice();
    sim::attachProcess(root_, "Preferences");
    ASSERT_NE(host::activator::sharedActivator(), nullptr);
    void* tweak = dlopen(ORVESSA_TWEAK_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(tweak, nullptr) << dlerror();
    EXPECT_FALSE(sim::hasListener(orvessa::listener::kListenerName));
    EXPECT_EQ(host::rt::getClass(orvessa::listener::kClassName), nullptr);
    sim::endProcess();  // before the library goes: the process may point into it
    dlclose(tweak);
  }
}

}  // namespace
