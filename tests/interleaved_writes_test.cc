// A writer whose change lands between another writer's read and write (one that waited the write
// lock out, or a settings pane that takes none) is never overwritten with the older file: the
// other writer reads again and redoes its own change, whether it holds the lock or not.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/plist.h"
#include "settings/settings_file.h"
#include "tests/fixture.h"

namespace {

using orvessa::settings::modifySettings;
using orvessa::settings::WriteResult;

class InterleavedWritesTest : public testing_support::DeviceTest, public testing::WithParamInterface<bool> {
 protected:
  // Without the lock: a folder where the lock file goes, so no writer can take it and none waits.
  void setUpLock() {
    if (!GetParam()) std::filesystem::create_directory(settingsPath().string() + ".lock");
  }
};

TEST_P(InterleavedWritesTest, ARewriteKeepsAChangeThatCameBetweenItsReadAndItsWrite) {
  start({"isOrvessaActive"});
  setUpLock();
  int runs = 0;
  const WriteResult result = modifySettings([&](host::plist::Dictionary& file) {
    // Another writer replaces the file after this one has read it.
    if (runs++ == 0) writeSettings(testing_support::trueKeys({"isOrvessaActive", "fromTheOtherWriter"}));
    file.setBool("fromThisWriter", true);
  });
  EXPECT_EQ(result, WriteResult::Written);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(trueKeysIn(settingsPath()), (std::vector<std::string>{"fromTheOtherWriter", "fromThisWriter", "isOrvessaActive"}));
}

TEST_P(InterleavedWritesTest, AFrontAppPassRedoesItsChangesOverTheMarkerRelease) {
  // The pass releases the app's marker through the preference domain, which rewrites the file
  // between the pass's read and its own write: the pass must start again from that file.
  auto& home = start({"isOrvessaActive", "iconNoti", "enableInApp", "Silenced:com.game", "inAppVesk:com.game",
                       "listItem:com.game"});
  setUpLock();
  home.appToFront("com.game");
  EXPECT_EQ(trueKeysIn(settingsPath()),
            (std::vector<std::string>{"Silenced:com.game", "enableInApp", "iconNoti", "inAppVesk:com.game", "isOrvessaActive",
                                      "isOrvessaInAppActive"}));
}

INSTANTIATE_TEST_SUITE_P(Lock, InterleavedWritesTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Held" : "NotHad"; });

}  // namespace
