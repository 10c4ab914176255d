// A writer takes the kept dictionary out to change it; when its write fails, nothing of it may stay
// kept: the next reader reads the file.
#include <gtest/gtest.h>

#include "settings/settings_file.h"
#include "tests/fixture.h"

namespace {

namespace settings = orvessa::settings;
using settings::kSettingsPath;

class KeptAfterFailedWriteTest : public testing_support::DeviceTest {};

TEST_F(KeptAfterFailedWriteTest, TheNextReaderReadsTheFile) {
  makeDevice();
  writeSettings(testing_support::trueKeys({"hideLS"}));
  sim::attachProcess(root_, "SpringBoard");
  const host::plist::Dictionary* kept = settings::currentSettings();
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept->boolValue("hideLS"));

  settings::TakenSettings taken = settings::takeSettings();  // the kept one
  ASSERT_TRUE(taken.dict);
  taken.dict->setBool("noIcon", true);
  // Refused: the file is not the one it names (as after another writer's change).
  bool changed = false;
  ASSERT_FALSE(settings::writeAndKeep(std::move(*taken.dict), std::nullopt, &changed));
  EXPECT_TRUE(changed);

  const uint64_t reads = sim::fileReads(kSettingsPath);
  const host::plist::Dictionary* now = settings::currentSettings();
  EXPECT_EQ(sim::fileReads(kSettingsPath), reads + 1);
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->boolValue("hideLS"));
  EXPECT_FALSE(now->contains("noIcon"));
  // What it read is kept again: the reader after it does not read.
  settings::currentSettings();
  EXPECT_EQ(sim::fileReads(kSettingsPath), reads + 1);
}

}  // namespace
