// The smaller platform services: preferences scopes, the status-bar service across processes,
// the run loop's timers, and the clock set while the device runs.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/calendar.h"
#include "host/plist.h"
#include "host/preferences.h"
#include "host/runloop.h"
#include "host/runtime.h"
#include "host/statusbar.h"
#include "sim/platform/lifecycle/clock_setting.h"
#include "sim/platform/lifecycle/device_setup.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/device_config.h"
#include "sim/platform/process/run_loop.h"
#include "sim/platform/services/status_bar_view.h"
#include "tests/fixture.h"

namespace {

using host::prefs::HostScope;

constexpr const char* kDomain = "org.tallowgate.orvessa";
constexpr const char* kAnyHostStore = "/var/mobile/Library/Preferences/org.tallowgate.orvessa.plist";

class ServicesTest : public testing_support::DeviceTest {
 protected:
  void SetUp() override {
    makeDevice({.hostId = "HOST-1"});
    sim::attachProcess(root_, "SpringBoard");
  }
  std::filesystem::path currentHostStore() const {
    return root_ / "var/mobile/Library/Preferences/ByHost/org.tallowgate.orvessa.HOST-1.plist";
  }
};

TEST_F(ServicesTest, AnyHostScopeIsTheSettingsFileAndCurrentHostIsItsOwnStore) {
  writeSettings("<key>listItem:com.a</key><true/><key>noIcon</key><true/>");
  host::prefs::setAppValue("Silenced:com.b", true, kDomain);
  EXPECT_FALSE(host::plist::readDictionary(kAnyHostStore)->contains("Silenced:com.b"));  // not before synchronising
  EXPECT_TRUE(host::prefs::appSynchronize(kDomain));
  host::prefs::setValue("listItem:com.a", std::nullopt, kDomain, HostScope::CurrentHost);
  host::prefs::setValue("inCallDetectEnabled", true, kDomain, HostScope::CurrentHost);
  EXPECT_TRUE(host::prefs::synchronize(kDomain, HostScope::CurrentHost));

  auto settings = host::plist::readDictionary(kAnyHostStore);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->keys(), (std::vector<std::string>{"listItem:com.a", "noIcon", "Silenced:com.b"}));
  auto byHost = host::plist::readDictionary("/var/mobile/Library/Preferences/ByHost/org.tallowgate.orvessa.HOST-1.plist");
  ASSERT_TRUE(byHost);
  EXPECT_EQ(byHost->keys(), std::vector<std::string>{"inCallDetectEnabled"});

  // Removal through the any-host scope reaches the file.
  host::prefs::setAppValue("listItem:com.a", std::nullopt, kDomain);
  host::prefs::appSynchronize(kDomain);
  EXPECT_FALSE(host::plist::readDictionary(kAnyHostStore)->contains("listItem:com.a"));
}

// A synchronise that would change nothing does not write the store, whether the store is known
// from this process's own last write or read from another writer's file; one that changes
// anything writes, also after another writer replaced a store this process wrote.
TEST_F(ServicesTest, SynchroniseWritesTheStoreOnlyWhenItChangesIt) {
  struct Case {
    const char* name;
    const char* outsideFile;  // written by another writer first; "" for none
    bool ownWriteFirst;       // this process writes the store (listItem:com.a true) before the case
    const char* afterOwnWrite;  // another writer's file put in its place after that; "" for none
    std::optional<bool> change;  // to listItem:com.a
    bool written;
  };
  const Case cases[] = {
      {"another writer's file holds it", "<key>listItem:com.a</key><true/>", false, "", true, false},
      {"own last write holds it", "", true, "", true, false},
      {"another writer's file lacks the removed key", "<key>noIcon</key><true/>", false, "", std::nullopt, false},
      {"a removal of a key the own write holds", "", true, "", std::nullopt, true},
      {"the value differs", "<key>listItem:com.a</key><false/>", false, "", true, true},
      {"an integer is not the boolean", "<key>listItem:com.a</key><integer>1</integer>", false, "", true, true},
      {"another writer replaced an own write", "", true, "<key>noIcon</key><true/>", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(settingsPath());
    if (*c.outsideFile) writeSettings(c.outsideFile);
    if (c.ownWriteFirst) {
      host::prefs::setAppValue("listItem:com.a", true, kDomain);
      ASSERT_TRUE(host::prefs::appSynchronize(kDomain));
    }
    if (*c.afterOwnWrite) writeSettings(c.afterOwnWrite);
    const bool existed = std::filesystem::exists(settingsPath());
    const testing_support::FileStamp before = existed ? testing_support::stampOf(settingsPath()) : testing_support::FileStamp{};
    host::prefs::setAppValue("listItem:com.a", c.change, kDomain);
    EXPECT_TRUE(host::prefs::appSynchronize(kDomain));
    ASSERT_EQ(std::filesystem::exists(settingsPath()), existed || c.written);
    EXPECT_EQ(testing_support::stampOf(settingsPath()) != before, c.written);
    const auto store = host::plist::readDictionary(kAnyHostStore);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->contains("listItem:com.a"), c.change.has_value());
    if (c.change) EXPECT_TRUE(store->get("listItem:com.a").isBoolean());
  }
  // A removal from no store at all makes none.
  std::filesystem::remove(settingsPath());
  host::prefs::setAppValue("listItem:com.a", std::nullopt, kDomain);
  EXPECT_TRUE(host::prefs::appSynchronize(kDomain));
  EXPECT_FALSE(std::filesystem::exists(settingsPath()));
}

TEST_F(ServicesTest, UnreadableStoreIsLeftAloneAndOddNamesAreRefused) {
  writeSettingsBytes("\x01garbage");
  host::prefs::setAppValue("Silenced:com.b", true, kDomain);
  EXPECT_FALSE(host::prefs::appSynchronize(kDomain));
  EXPECT_EQ(readFile(settingsPath()), "\x01garbage");

  for (const char* domain : {"../escape", "a/b", "..", ""}) {
    host::prefs::setValue("k", true, domain, HostScope::CurrentHost);
    EXPECT_FALSE(host::prefs::synchronize(domain, HostScope::CurrentHost)) << domain;
  }
  host::prefs::setValue("bad\x01key", true, kDomain, HostScope::CurrentHost);
  host::prefs::synchronize(kDomain, HostScope::CurrentHost);
  EXPECT_FALSE(std::filesystem::exists(currentHostStore()));  // nothing to store: no file
  EXPECT_FALSE(std::filesystem::exists(root_ / "escape.plist"));
}

TEST_F(ServicesTest, ItemsWithOneIdentifierAreOneIconAcrossProcesses) {
  auto* item = host::statusbar::createItem(host::statusbar::itemClass(), "org.example", host::statusbar::kRight);
  ASSERT_NE(item, nullptr);
  host::statusbar::setImageName(item, "Orvessa");
  host::statusbar::setVisible(item, true);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sim::attachProcess(root_, "flipswitch");
    auto* other = host::statusbar::createItem(host::statusbar::itemClass(), "org.example", host::statusbar::kLeft);
    host::statusbar::setImageName(other, "Noti");
    host::statusbar::setVisible(other, false);
    _exit(0);  // no process end: its item stays, as a crashed process's would
  }
  int status = 0;
  waitpid(child, &status, 0);
  auto icon = sim::statusIcon("org.example");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->image, "Noti");  // the last call on any item wins
  EXPECT_FALSE(icon->visible);
  EXPECT_EQ(icon->alignment, 1);
  EXPECT_EQ(icon->items, 2);

  host::statusbar::setVisible(item, true);
  EXPECT_TRUE(sim::statusIcon("org.example")->visible);
  sim::endProcess();
  sim::attachProcess(root_, "SpringBoard");
  EXPECT_EQ(sim::statusIcon("org.example")->items, 1);  // this process's item ended with it

  host::statusbar::setVisible(nullptr, true);  // an absent item does nothing
  EXPECT_FALSE(sim::statusIcon("org.other"));
}

TEST_F(ServicesTest, WithoutTheServiceThereIsNoItemClass) {
  sim::endProcess();
  makeDevice({.hasStatusBar = false});
  sim::attachProcess(root_, "SpringBoard");
  EXPECT_EQ(host::statusbar::itemClass(), nullptr);
  EXPECT_EQ(host::statusbar::createItem(nullptr, "org.example", 2), nullptr);
}

TEST_F(ServicesTest, TimersFireOnceInDeadlineThenStartOrder) {
  std::vector<std::string> fired;
  host::runloop::scheduleTimer(5, [&] { fired.push_back("b@5"); });
  host::runloop::scheduleTimer(2, [&] { fired.push_back("a@2"); });
  host::runloop::TimerId cancelled = host::runloop::scheduleTimer(3, [&] { fired.push_back("cancelled"); });
  host::runloop::scheduleTimer(5, [&] { fired.push_back("c@5"); });
  host::runloop::scheduleTimer(-1, [&] { fired.push_back("now"); });
  host::runloop::invalidate(cancelled);
  host::runloop::invalidate(0);

  sim::loop::runUntilIdle();
  EXPECT_EQ(fired, std::vector<std::string>{"now"});
  sim::loop::advance(4.9);
  EXPECT_EQ(fired, (std::vector<std::string>{"now", "a@2"}));
  sim::loop::advance(0.1);
  EXPECT_EQ(fired, (std::vector<std::string>{"now", "a@2", "b@5", "c@5"}));
  EXPECT_DOUBLE_EQ(sim::loop::now(), 5.0);
  EXPECT_EQ(sim::loop::pendingTimers(), 0u);

  // A timer scheduled by a firing timer, due within the same advance, fires in it too.
  host::runloop::scheduleTimer(1, [&] { host::runloop::scheduleTimer(1, [&] { fired.push_back("chained"); }); });
  sim::loop::advance(5400);
  EXPECT_EQ(fired.back(), "chained");
}

// The user sets the clock: the wall clock and the device's file take it at once, the run loop's
// clock and its timers go on as they were, and the application object hears of it only when its
// run loop is served. A refused setting changes nothing and tells nobody.
TEST_F(ServicesTest, SettingTheClockMovesTheWallClockAndTellsTheApplicationOnItsRunLoop) {
  static std::vector<double> heard;  // the wall clock each time the application heard of a change
  heard.clear();
  host::rt::Class* cls = host::rt::defineClass("SpringBoard", host::rt::getClass("UIApplication"));
  const host::rt::Message<void(host::rt::Object*)> timeChange{"applicationSignificantTimeChange:"};
  timeChange.add(cls, [](host::rt::Object*, host::rt::Selector, host::rt::Object*) {
    heard.push_back(host::calendar::now());
  });
  sim::setSharedApplication(host::rt::createInstance(cls));
  sim::loop::advance(100);
  bool fired = false;
  host::runloop::scheduleTimer(50, [&] { fired = true; });

  constexpr int64_t kSet = 1'799'100'000;  // Monday 2027-01-04 22:00 UTC
  EXPECT_EQ(sim::setWallClock(kSet), std::nullopt);
  EXPECT_DOUBLE_EQ(host::calendar::now(), kSet);
  EXPECT_DOUBLE_EQ(sim::loop::now(), 100);
  EXPECT_EQ(sim::readDeviceConfig(root_).clockStart, kSet - 100);
  EXPECT_TRUE(heard.empty()) << "told on the run loop, not inside the setting";
  sim::loop::runUntilIdle();
  EXPECT_EQ(heard, std::vector<double>{kSet});
  sim::loop::advance(49);
  EXPECT_FALSE(fired);
  sim::loop::advance(1);
  EXPECT_TRUE(fired) << "armed in seconds, fired in seconds";

  // A zone keeps the moment and reads it anew: 22:00 in UTC is 07:00 the next day in Tokyo.
  EXPECT_EQ(sim::setTimeZone("Asia/Tokyo"), std::nullopt);
  EXPECT_DOUBLE_EQ(host::calendar::now(), kSet + 50);
  EXPECT_EQ(host::calendar::localTime(host::calendar::now()).minuteOfDay, 7 * 60);
  EXPECT_EQ(sim::readDeviceConfig(root_).timeZone, "Asia/Tokyo");
  sim::loop::runUntilIdle();
  EXPECT_EQ(heard.size(), 2u);

  EXPECT_NE(sim::setTimeZone("Asia/Tokio"), std::nullopt);
  EXPECT_NE(sim::setWallClock(sim::DeviceConfig::kEarliestClockStart), std::nullopt);  // before the clock can start
  sim::loop::runUntilIdle();
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_EQ(sim::deviceConfig().timeZone, "Asia/Tokyo");
  EXPECT_DOUBLE_EQ(host::calendar::now(), kSet + 50);
}

TEST_F(ServicesTest, RealClockTimersFire) {
  sim::loop::useVirtualClock(false);
  bool fired = false;
  host::runloop::scheduleTimer(0.01, [&] { fired = true; });
  sim::loop::advance(0.05);
  EXPECT_TRUE(fired);
}

}  // namespace
