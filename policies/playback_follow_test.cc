// Recording media playback in the settings file, driven through the simulated home screen.
#include <gtest/gtest.h>

#include "host/notify.h"
#include "host/plist.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "tests/fixture.h"

namespace {

using sim::device::HomeScreen;
using testing_support::stampOf;
using testing_support::trueKeys;

class PlaybackFollowTest : public testing_support::DeviceTest {
 protected:
  void settingsPaneWrites(const std::vector<std::string_view>& keys) {
    writeSettings(trueKeys(keys));
    host::notify::post(orvessa::settings::kChangeNotification);
    home_->runLoop();
  }

  struct Report {
    bool playing;
    bool writes;  // the file is written and the change notification posted
  };
  // Sends each report in turn and checks what it did.
  void expectReports(const std::vector<Report>& reports) {
    for (size_t i = 0; i < reports.size(); ++i) {
      const Report& report = reports[i];
      SCOPED_TRACE("report " + std::to_string(i + 1) + (report.playing ? ", playing" : ", stopped"));
      const testing_support::FileStamp before = stampOf(settingsPath());
      const uint64_t posts = changePosts();
      home_->playback(report.playing);
      EXPECT_EQ(home_->phone().playing, report.playing);  // the host always hears of it
      EXPECT_EQ(stampOf(settingsPath()) != before, report.writes);
      EXPECT_EQ(changePosts(), posts + (report.writes ? 1 : 0));
      if (report.writes) {
        auto file = host::plist::readDictionary(orvessa::settings::kSettingsPath);
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->contains("isVideoDetectEnabled"));
        EXPECT_EQ(file->boolValue("isVideoDetectEnabled"), report.playing);
      }
    }
  }
};

TEST_F(PlaybackFollowTest, PlayReportsAlwaysWriteAndARunOfStopsWritesOnce) {
  start({"videoDetect"});
  // The first report after loading is a stop: it is written.
  expectReports({{false, true}, {false, false}, {true, true}, {true, true}, {false, true}, {false, false}, {false, false}});
}

TEST_F(PlaybackFollowTest, WithTheOptionOffNothingIsRecorded) {
  auto& home = start({"isVideoDetectEnabled"});
  expectReports({{true, false}, {false, false}});
  EXPECT_EQ(trueKeysIn(settingsPath()), std::vector<std::string>{"isVideoDetectEnabled"});
  EXPECT_EQ(home.recorder().count("playback."), 2u);
}

TEST_F(PlaybackFollowTest, StopReportsCountWhileTheOptionIsOff) {
  start({});
  expectReports({{false, false}});
  settingsPaneWrites({"videoDetect"});
  // That stop was already handled; only after playback runs again does a stop write.
  expectReports({{false, false}, {true, true}, {false, true}});
}

TEST_F(PlaybackFollowTest, AMissingFileIsCreatedAnUnreadableOneKept) {
  start({"videoDetect"});
  std::filesystem::remove(settingsPath());
  home_->playback(true);
  EXPECT_EQ(trueKeysIn(settingsPath()), std::vector<std::string>{"isVideoDetectEnabled"});

  writeSettingsBytes("bplist00");
  const uint64_t posts = changePosts();
  home_->playback(false);
  EXPECT_EQ(readFile(settingsPath()), "bplist00");
  EXPECT_EQ(changePosts(), posts + 1);
}

TEST_F(PlaybackFollowTest, PlaybackHoldsBannersAndCallsOnceTheSettingsLoadTakesItUp) {
  auto& home = start({"videoDetect"});
  home.playback(true);
  // Until the change notification comes back, the snapshot still says no playback.
  EXPECT_TRUE(home.bulletinBanner("com.news"));
  EXPECT_TRUE(home.incomingCall().callCenter);
  home.runLoop();
  EXPECT_FALSE(home.bulletinBanner("com.news"));
  EXPECT_FALSE(home.incomingCall().callCenter);

  home.playback(false);
  home.runLoop();
  EXPECT_TRUE(home.bulletinBanner("com.news"));
  EXPECT_TRUE(home.incomingCall().callCenter);
}

}  // namespace
