// A writer that finds the file changed between its read and its write (another writer went on
// without the lock, or takes none) reads again and redoes its change: what it does besides the
// change happens once, its own changes win over the other writer's for its own keys only, and a
// writer that loses every race says that its change was not stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_lock.h"
#include "host/plist.h"
#include "host/preferences.h"
#include "settings/settings_file.h"
#include "sim/platform/files/lock_waits.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/call_record.h"
#include "sim/platform/process/run_loop.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "tests/switch_fixture.h"

namespace {

using host::prefs::HostScope;
using orvessa::settings::kDomain;
using orvessa::settings::kSettingsPath;
using testing_support::xmlPlist;

class RedoTest : public switch_testing::SwitchTest {
 protected:
  // Another writer's change: the file at `systemPath` as it is, with `key` set true.
  static void addKey(std::string_view systemPath, const std::string& key) {
    std::optional<host::plist::Dictionary> dict = host::plist::readDictionary(systemPath);
    if (!dict) dict.emplace();
    dict->setBool(key, true);
    ASSERT_TRUE(host::plist::writeDictionary(*dict, systemPath));
  }
  std::string currentHostStore() const {
    return "/var/mobile/Library/Preferences/ByHost/" + std::string(kDomain) + "." + sim::deviceConfig().hostId + ".plist";
  }
  // The switch's alternate action, answered with a count-down of `seconds`.
  void startCountDown(double seconds) {
    panel_->alternateAction();
    const std::vector<sim::AlertOnScreen> shown = sim::alertsOnScreen();
    ASSERT_FALSE(shown.empty());
    ASSERT_TRUE(sim::setCountDown(shown.back().id, seconds));
    ASSERT_TRUE(sim::answerAlert(shown.back().id, 1));
  }
};

size_t count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

TEST_F(RedoTest, TheEndOfACountDownRemovesEachMarkerOnceWhenItsWriteIsRedone) {
  makeDevice();
  writeSettings("<key>noIcon</key><true/><key>listItem:com.a</key><true/><key>listItem:com.b</key><true/>");
  std::ofstream(currentHostStorePath())
      << xmlPlist("<key>listItem:com.a</key><true/><key>listItem:com.b</key><true/><key>inCallDetectEnabled</key><true/>");
  startPanel();
  startCountDown(600);
  std::vector<std::string> calls;
  sim::watchPlatformCalls([&](const std::string& call) { calls.push_back(call); });
  int lastTries = 0;  // of the settings file's writers: two means one redo
  sim::interleaveWriter([&](std::string_view path) {
    if (path == kSettingsPath && lastTries++ == 0) addKey(path, "fromTheOtherWriter");
  });

  sim::loop::advance(600);

  EXPECT_EQ(lastTries, 2);
  for (const std::string marker : {"listItem:com.a", "listItem:com.b"})
    EXPECT_EQ(count(calls, "prefs.set current-host " + marker + " nil"), 1u) << marker;
  EXPECT_EQ(count(calls, "prefs.synchronize current-host"), 2u) << "one synchronise per removed marker";
  EXPECT_EQ(trueKeysIn(settingsPath()), (std::vector<std::string>{"fromTheOtherWriter", "noIcon"}));
  EXPECT_EQ(fileMode(), "false");
  EXPECT_EQ(trueKeysIn(currentHostStorePath()), std::vector<std::string>{"inCallDetectEnabled"});
}

// Every try lost to another writer: the settings writer reports the change not stored, and the
// preference store keeps its pending changes for a later synchronise.
TEST_F(RedoTest, AWriterThatLosesEveryRaceSaysItsChangeWasNotStored) {
  makeDevice();
  writeSettings("<key>hideLS</key><true/>");
  sim::attachProcess(root_, "Preferences");
  int lastTries = 0;
  sim::interleaveWriter([&](std::string_view path) { addKey(path, "other" + std::to_string(lastTries++)); });

  std::string reason;
  const orvessa::settings::WriteResult result = orvessa::settings::modifySettings(
      [](host::plist::Dictionary& file) { file.setBool("mine", true); }, orvessa::settings::WhenUnreadable::Keep, &reason);
  EXPECT_EQ(result, orvessa::settings::WriteResult::Failed);
  EXPECT_NE(reason.find(kSettingsPath), std::string::npos) << reason;
  EXPECT_EQ(lastTries, host::files::kRewriteAttempts) << "a process other than the home screen";
  EXPECT_FALSE(file()->contains("mine"));

  lastTries = 0;
  host::prefs::setValue("mine", true, kDomain, HostScope::CurrentHost);
  EXPECT_FALSE(host::prefs::synchronize(kDomain, HostScope::CurrentHost));
  EXPECT_EQ(lastTries, host::files::kRewriteAttempts) << "a process other than the home screen";
  EXPECT_FALSE(host::plist::readDictionary(currentHostStore())->contains("mine"));

  sim::interleaveWriter(nullptr);
  EXPECT_TRUE(host::prefs::synchronize(kDomain, HostScope::CurrentHost)) << "the change was kept for the next try";
  EXPECT_TRUE(host::plist::readDictionary(currentHostStore())->boolValue("mine"));
}

// The store's redo applies its own pending changes to the other writer's file: its keys as it set
// or removed them, every other key as the other writer left it.
TEST_F(RedoTest, APreferenceStoreRedoesItsChangesOverTheOtherWritersFile) {
  makeDevice();
  sim::attachProcess(root_, "Preferences");
  std::ofstream(currentHostStorePath()) << xmlPlist("<key>mine</key><false/><key>gone</key><true/>");
  host::prefs::setValue("mine", true, kDomain, HostScope::CurrentHost);
  host::prefs::setValue("gone", std::nullopt, kDomain, HostScope::CurrentHost);
  int lastTries = 0;
  sim::interleaveWriter([&](std::string_view path) {
    if (lastTries++ > 0) return;
    host::plist::Dictionary other;
    other.setBool("fromTheOtherWriter", true);
    other.setBool("mine", false);
    other.setBool("gone", true);
    ASSERT_TRUE(host::plist::writeDictionary(other, path));
  });

  EXPECT_TRUE(host::prefs::synchronize(kDomain, HostScope::CurrentHost));
  EXPECT_EQ(lastTries, 2);
  EXPECT_EQ(trueKeysIn(currentHostStorePath()), (std::vector<std::string>{"fromTheOtherWriter", "mine"}));
}

}  // namespace
