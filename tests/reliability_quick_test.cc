// Quick versions of the long reliability runs (`make stress` runs them at full size): writers
// killed mid-write while readers check every read, notifications across processes, and every
// writer of the settings file at once.
#include <gtest/gtest.h>

#include <fstream>

#include "host/plist.h"
#include "reliability/concurrent_stress.h"
#include "reliability/notify_stress.h"
#include "reliability/writer_stress.h"
#include "settings/settings_file.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "tests/fixture.h"

namespace {

namespace pl = host::plist;
using orvessa::reliability::wholeVersionFault;

class ReliabilityQuickTest : public testing_support::DeviceTest {};

TEST_F(ReliabilityQuickTest, KilledWritersNeverLeaveATornFileAndTheirLeftoversGo) {
  makeDevice();
  orvessa::reliability::WriterStressOptions options;
  options.device = root_;
  options.writers = 3;
  options.readers = 2;
  options.rewrites = 200;
  options.reads = 2000;
  options.killPauseMicros = 2000;
  const auto report = orvessa::reliability::runWriterStress(options);
  EXPECT_EQ(report.error, "");
  EXPECT_EQ(report.badReads, 0u) << report.firstFault;
  EXPECT_EQ(report.failedWrites, 0u) << report.firstFault;
  EXPECT_GE(report.rewrites, options.rewrites);
  EXPECT_GE(report.reads, options.reads);
  EXPECT_GT(report.kills, 0u);
  EXPECT_TRUE(report.temporariesBounded);
  EXPECT_LE(report.temporariesLeft, report.kills);
  EXPECT_EQ(report.temporariesAfterCleanup, 0u);
}

// The readers' check must be able to fail: a mixture of two versions, a cut file and a file
// without the user's keys are each caught.
TEST_F(ReliabilityQuickTest, TheReadersCheckCatchesTornFiles) {
  makeDevice();
  sim::attachProcess(root_, "Check");
  pl::Dictionary whole;
  whole.setBool("isOrvessaActive", true);
  whole.setBool("Silenced:com.example.mail", true);
  EXPECT_EQ(wholeVersionFault(std::optional<pl::Dictionary>(std::move(whole)), 2), std::nullopt);

  writeSettings(
      "<key>isOrvessaActive</key><true/><key>Silenced:com.example.mail</key><true/>"
      "<key>stamp</key><integer>7</integer>"
      "<key>p0</key><string>0000000000000007:0:xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx</string>"
      "<key>p1</key><string>0000000000000008:1:xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx</string>");
  EXPECT_NE(wholeVersionFault(pl::readDictionary(orvessa::settings::kSettingsPath), 2), std::nullopt);
  EXPECT_EQ(wholeVersionFault(pl::readDictionary(orvessa::settings::kSettingsPath), 1), std::nullopt);

  const std::string bytes = readFile(settingsPath());
  writeSettingsBytes(bytes.substr(0, bytes.size() / 2));
  EXPECT_NE(wholeVersionFault(pl::readDictionary(orvessa::settings::kSettingsPath), 1), std::nullopt);

  writeSettings("<key>isOrvessaActive</key><true/>");
  EXPECT_NE(wholeVersionFault(pl::readDictionary(orvessa::settings::kSettingsPath), 0), std::nullopt);
}

TEST_F(ReliabilityQuickTest, EveryWriteThenPostIsSeenAndBurstsLoseNoRun) {
  makeDevice();
  orvessa::reliability::NotifyStressOptions options;
  options.device = root_;
  options.cycles = 150;
  options.rounds = 3;
  options.posters = 3;
  options.postsPerPoster = 300;
  options.observers = 3;
  const auto report = orvessa::reliability::runNotifyStress(options);
  EXPECT_EQ(report.error, "");
  EXPECT_EQ(report.cycles, options.cycles);
  EXPECT_GE(report.loads, options.cycles);
  EXPECT_EQ(report.missedWrites, 0u);
  EXPECT_EQ(report.rounds, 3u);
  EXPECT_EQ(report.posts, 3u * 3u * 300u);
  EXPECT_EQ(report.lostRuns, 0u);
}

// The pane, the home screen and the switch write at once while lock holders are killed: not one
// of the pane's keys is lost, and a killed holder's lock is gone with it.
TEST_F(ReliabilityQuickTest, ConcurrentWritersLoseNoKeyAndAKilledHolderBlocksNoOne) {
  makeDevice();
  orvessa::reliability::ConcurrentStressOptions options;
  options.device = root_;
  options.keys = 300;
  const auto report = orvessa::reliability::runConcurrentStress(options);
  EXPECT_EQ(report.error, "");
  EXPECT_EQ(report.writes, options.keys) << report.firstFailure;
  EXPECT_EQ(report.lostKeys, 0u) << "first lost: " << report.firstLost;
  EXPECT_GT(report.homeSteps, 0u);
  EXPECT_GT(report.switchApplies, 0u);
  EXPECT_GT(report.holdersKilled, 0u);
  EXPECT_TRUE(report.lockOutlivedNoHolder);
}

}  // namespace
