// On a file system with one-second times that hands a freed inode straight back (ext2 here), two
// writes of the same second and size give a file the identity of the version before them. What a
// process kept, and what a writer read, must not be taken for the file then.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "settings/settings_file.h"
#include "sim/platform/lifecycle/device_setup.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::quoted;
using testing_support::runCommand;
using testing_support::TempFolder;
using testing_support::ToolRun;


class CoarseTimesTest : public testing_support::DeviceTest {
 protected:
  void SetUp() override {
    const fs::path image = scratch_.path() / "ext2.img";
    mount_ = scratch_.path() / "mnt";
    fs::create_directory(mount_);
    // 128-byte inodes have no room for times finer than a second, whichever driver mounts them.
    if (runCommand("truncate -s 8M " + quoted(image) + " && mkfs.ext2 -q -F -I 128 " + quoted(image) +
                   " >/dev/null 2>&1")
            .status != 0)
      GTEST_SKIP() << "mkfs.ext2 is not available";
    if (runCommand("mount -o loop " + quoted(image) + " " + quoted(mount_) + " 2>&1").status != 0)
      GTEST_SKIP() << "cannot loop-mount a file system here (needs root and loop devices)";
    mounted_ = true;
    root_ = mount_ / "device";
    sim::createDevice(root_, {});
    writeSettings("<key>isOrvessaActive</key><false/><key>hideLS</key><true/>");
  }

  void TearDown() override {
    DeviceTest::TearDown();  // the home screen and this process's device end first: nothing stays open
    if (mounted_ && runCommand("umount " + quoted(mount_) + " 2>&1").status != 0)
      runCommand("umount -l " + quoted(mount_) + " 2>&1");
  }

  void prefs(const std::string& arguments) {
    const ToolRun run = runCommand(testing_support::quoted(ORVESSA_PREFS_TOOL) + " --device " + quoted(root_) + " " + arguments + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.output;
  }

  struct Seen {
    ino_t inode;
    off_t size;
    timespec modified, changed;
    bool operator==(const Seen& other) const {
      return inode == other.inode && size == other.size && modified.tv_sec == other.modified.tv_sec &&
             modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
             changed.tv_nsec == other.changed.tv_nsec;
    }
  };
  Seen seen() const {
    struct stat info {};
    EXPECT_EQ(::stat(settingsPath().c_str(), &info), 0);
    return {info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
  }

  // `keep` makes or reads the version to be kept; then the pane turns quiet mode on and hideLS off
  // (the file keeps its size), each with a write of its own. Starting just after a second begins,
  // tried until the pane's file has the kept version's inode, size and times, as when all of it
  // falls in one second. False when that never happened.
  bool paneWritesTwiceUnseen(const std::function<void()>& keep) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      prefs("set isOrvessaActive false");
      prefs("set hideLS true");
      if (home_) home_->runLoop();
      const auto now = std::chrono::system_clock::now();
      std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now));
      keep();
      const Seen kept = seen();
      prefs("set isOrvessaActive true");
      prefs("set hideLS false");
      if (seen() == kept) return true;
    }
    return false;
  }

  TempFolder scratch_;
  fs::path mount_;
  bool mounted_ = false;
};

// The lost update: the home screen keeps its own write; the pane's two writes look like it.
TEST_F(CoarseTimesTest, TheHomeScreenReadsThePanesFileAndKeepsItsChange) {
  auto& home = boot();
  if (!paneWritesTwiceUnseen([&] {
        home.toggleEvent();  // on
        home.toggleEvent();  // off: this write is kept
      }))
    GTEST_SKIP() << "no three writes fell within one second in 10 tries";
  home.runLoop();  // the pane's change notifications: the settings load
  EXPECT_TRUE(tweakSnapshot().isOrvessaActive);
  EXPECT_FALSE(tweakSnapshot().hideLS);
  home.toggleEvent();  // off, from the pane's on
  auto settings = file();
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->boolValue("isOrvessaActive"));
  EXPECT_TRUE(settings->contains("hideLS"));
  EXPECT_FALSE(settings->boolValue("hideLS"));
}

// A read-modify-write whose file was replaced twice before its rename, by writers it did not wait
// for (one that waited the lock out, or takes none), must read again rather than put its file back.
TEST_F(CoarseTimesTest, AWriterDoesNotRenameOverAChangeThatLooksLikeTheFileItRead) {
  sim::attachProcess(root_, "Preferences");
  orvessa::settings::TakenSettings taken;
  if (!paneWritesTwiceUnseen([&] {
        prefs("set hideLS true");  // the version read, written in this second
        taken = orvessa::settings::takeSettings();
      }))
    GTEST_SKIP() << "no three writes fell within one second in 10 tries";
  ASSERT_TRUE(taken.dict);
  taken.dict->setBool("noIcon", true);
  bool changed = false;
  std::string reason;
  EXPECT_FALSE(orvessa::settings::writeAndKeep(std::move(*taken.dict), taken.identity, &changed, &reason));
  EXPECT_TRUE(changed) << reason;
  auto settings = file();
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->boolValue("isOrvessaActive"));
  EXPECT_FALSE(settings->boolValue("hideLS"));
  EXPECT_FALSE(settings->contains("noIcon"));
}

// The checksum costs a read of the file at every look; only coarse times need it.
TEST_F(CoarseTimesTest, OnlyCoarseTimesCostAChecksum) {
  const auto write = [] {
    return orvessa::settings::modifySettings([](host::plist::Dictionary& file) { file.setBool("hideLS", false); });
  };
  sim::attachProcess(root_, "Preferences");
  ASSERT_EQ(write(), orvessa::settings::WriteResult::Written);
  std::optional<host::plist::FileIdentity> identity = host::plist::identityOf(orvessa::settings::kSettingsPath);
  ASSERT_TRUE(identity);
  EXPECT_NE(identity->contentDigest, 0u) << "on ext2";

  // A device on this machine's temporary folder, whose file system keeps the writer's fine stamp
  // (but for the one stamp in a thousand that ends in whole microseconds: written again then).
  root_ = scratch_.path() / "fine-device";
  sim::createDevice(root_, {});
  sim::attachProcess(root_, "Preferences");
  struct stat info {};
  for (int attempt = 0; attempt < 3 && (info.st_mtim.tv_nsec % 1000 == 0); ++attempt) {
    ASSERT_EQ(write(), orvessa::settings::WriteResult::Created);
    ASSERT_EQ(::stat(settingsPath().c_str(), &info), 0);
    if (info.st_mtim.tv_nsec % 1000 == 0) fs::remove(settingsPath());
  }
  if (info.st_mtim.tv_nsec % 1000 == 0) GTEST_SKIP() << "this machine's temporary folder keeps no fine times";
  identity = host::plist::identityOf(orvessa::settings::kSettingsPath);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->contentDigest, 0u) << "on fine times";
}

}  // namespace
