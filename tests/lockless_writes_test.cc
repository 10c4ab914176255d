// A writer that cannot take the settings file's write lock (its holder kept it past the longest
// wait) goes on without it, but never puts back a file older than another writer's change: it
// reads again and redoes its own change.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/plist.h"
#include "settings/settings_file.h"
#include "tests/fixture.h"

namespace {

using orvessa::settings::modifySettings;
using orvessa::settings::WriteResult;

class LocklessWritesTest : public testing_support::DeviceTest {
 protected:
  // A folder where the lock file goes: no writer can take the lock, and none waits for it.
  void lockCannotBeTaken() { std::filesystem::create_directory(settingsPath().string() + ".lock"); }
};

TEST_F(LocklessWritesTest, ARewriteKeepsAChangeThatCameBetweenItsReadAndItsWrite) {
  start({"isOrvessaActive"});
  lockCannotBeTaken();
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

TEST_F(LocklessWritesTest, AFrontAppPassRedoesItsChangesOverTheMarkerRelease) {
  // The pass releases the app's marker through the preference domain, which rewrites the file
  // between the pass's read and its own write: the pass must start again from that file.
  auto& home = start({"isOrvessaActive", "iconNoti", "enableInApp", "Silenced:com.game", "inAppVesk:com.game",
                       "listItem:com.game"});
  lockCannotBeTaken();
  home.appToFront("com.game");
  EXPECT_EQ(trueKeysIn(settingsPath()),
            (std::vector<std::string>{"Silenced:com.game", "enableInApp", "iconNoti", "inAppVesk:com.game", "isOrvessaActive",
                                      "isOrvessaInAppActive"}));
}

}  // namespace
