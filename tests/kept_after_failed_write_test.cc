// A writer takes the kept dictionary out to change it; when its write fails, nothing of it may stay
// kept: the next reader reads the file.
#include <gtest/gtest.h>

#include <functional>

#include "settings/settings_file.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/plist/file_counts.h"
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

// A write that fails while the file is still the one read (here: a file too large to read back)
// must not leave its dictionary kept under the file's identity, where a reader would take it for
// the file. Taken out directly, and through a read-modify-write.
TEST_F(KeptAfterFailedWriteTest, AFailedWriteOfTheCurrentFileKeepsNothing) {
  const std::string tooLong((16u << 20) + 1, 'x');
  struct Case {
    const char* name;
    std::function<bool()> failedWrite;
  } cases[] = {
      {"writeAndKeep",
       [&] {
         settings::TakenSettings taken = settings::takeSettings();
         if (!taken.dict || !taken.identity) return false;
         taken.dict->setBool("noIcon", true);
         taken.dict->setString("note", tooLong);
         bool changed = true;
         const bool written = settings::writeAndKeep(std::move(*taken.dict), taken.identity, &changed);
         EXPECT_FALSE(changed) << "the file was the one read";
         return !written;
       }},
      {"modifySettings",
       [&] {
         std::string reason;
         const settings::WriteResult result = settings::modifySettings(
             [&](host::plist::Dictionary& d) {
               d.setBool("noIcon", true);
               d.setString("note", tooLong);
             },
             settings::WhenUnreadable::Keep, &reason);
         return result == settings::WriteResult::Failed && !reason.empty();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeDevice();
    writeSettings(testing_support::trueKeys({"hideLS"}));
    sim::attachProcess(root_, "SpringBoard");
    ASSERT_TRUE(settings::currentSettings());  // kept
    ASSERT_TRUE(c.failedWrite());

    const host::plist::Dictionary* now = settings::currentSettings();
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->boolValue("hideLS"));
    EXPECT_FALSE(now->contains("noIcon"));
    EXPECT_FALSE(now->contains("note"));
  }
}

}  // namespace
