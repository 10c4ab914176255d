// A process keeps what it last read from or wrote to the settings file: its own post does not make
// it parse its own bytes again, while another writer's file or an edit in place is read afresh.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <thread>

#include "host/notify.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "sim/platform/plist/file_counts.h"
#include "tests/fixture.h"

namespace {

using orvessa::settings::kSettingsPath;
using testing_support::trueKeys;

class KeptSettingsTest : public testing_support::DeviceTest {};

TEST_F(KeptSettingsTest, TheTweaksOwnWritesAreNotReadAgain) {
  auto& home = start({"enableInApp", "inAppVesk:com.game", "vibrateEnabled"});
  struct Step {
    const char* name;
    std::function<void()> act;
    bool active;  // quiet mode afterwards
    bool inApp;   // in-app mode afterwards
  };
  const Step steps[] = {
      {"the toggle listener", [&] { home.toggleEvent(); }, true, false},
      {"a front-app pass", [&] { home.appToFront("com.game"); }, true, true},
      {"another front-app pass", [&] { home.appToFront(std::nullopt); }, true, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const uint64_t reads = sim::fileReads(kSettingsPath);
    step.act();
    home.runLoop();  // the tweak's own post brings its settings load
    EXPECT_EQ(sim::fileReads(kSettingsPath), reads);
    EXPECT_EQ(tweakSnapshot().isOrvessaActive, step.active);
    EXPECT_EQ(tweakSnapshot().isOrvessaInAppActive, step.inApp);
  }
}

TEST_F(KeptSettingsTest, AnotherWritersFileIsReadAndNothingOfItIsLost) {
  auto& home = start({"enableInApp", "inAppVesk:com.game"});
  home.appToFront("com.game");
  home.runLoop();
  // Another writer replaces the file without telling anyone: the next pass starts from its file.
  writeSettings(trueKeys({"enableInApp", "inAppVesk:com.game", "isOrvessaInAppActive", "Silenced:com.new"}));
  const uint64_t reads = sim::fileReads(kSettingsPath);
  home.appToFront(std::nullopt);
  EXPECT_EQ(sim::fileReads(kSettingsPath), reads + 1);
  EXPECT_EQ(trueKeysIn(settingsPath()), (std::vector<std::string>{"Silenced:com.new", "enableInApp", "inAppVesk:com.game"}));
  home.runLoop();
  EXPECT_TRUE(tweakSnapshot().silencedApps.contains("com.new"));
}

TEST_F(KeptSettingsTest, AnEditInPlaceOfTheSameSizeIsReadAgain) {
  auto& home = start({"isOrvessaActive", "hideLS", "Silenced:com.chat"});
  home.toggleEvent();  // written by the tweak and kept: quiet mode off
  home.toggleEvent();  // and on again
  home.runLoop();
  ASSERT_TRUE(tweakSnapshot().hideLS);
  // File times move in ticks of a few milliseconds; an edit in the same tick as the tweak's write,
  // of the same size, would look like the same file.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::string bytes = readFile(settingsPath());
  const size_t at = bytes.find("hideLS");
  ASSERT_NE(at, std::string::npos);
  std::fstream edit(settingsPath(), std::ios::binary | std::ios::in | std::ios::out);
  edit.seekp(static_cast<std::streamoff>(at));
  edit << "hideLX";
  edit.close();

  host::notify::post(orvessa::settings::kChangeNotification);
  home.runLoop();
  EXPECT_FALSE(tweakSnapshot().hideLS);
  EXPECT_TRUE(home.lockScreenBulletin("com.chat"));
}

}  // namespace
