// Where a run's device lives and whether its writes are flushed to the disk: a temporary device
// dies with its run, so it skips the flushes (its renames stay, so every reader still sees a whole
// file); a kept device, or a run that asks with --durable, flushes every write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "sim/platform/lifecycle/device_setup.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/device_config.h"
#include "sim/session/session.h"
#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;

// Sets or unsets $TMPDIR for one test, and puts it back.
class TemporaryFolderVariable {
 public:
  explicit TemporaryFolderVariable(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    if (value) ::setenv("TMPDIR", value->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  ~TemporaryFolderVariable() {
    if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

TEST(DurableWritesTest, OnlyAKeptDeviceOrOneAskedForFlushesItsWrites) {
  testing_support::TempFolder folder;
  const struct {
    bool kept;
    bool asked;
    bool flushed;
  } cases[] = {{false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kept ? "kept" : "temporary") + (c.asked ? ", --durable" : ""));
    sim::cli::SessionOptions options;
    options.durable = c.asked;
    if (c.kept) options.device = folder.path() / (c.asked ? "asked" : "kept");
    sim::cli::Session session(options);
    EXPECT_EQ(sim::writesDurable(), c.flushed);
    // What every other process of the device reads when it attaches.
    EXPECT_EQ(sim::readDeviceConfig(sim::deviceRoot()).durableWrites, c.flushed);
  }
  // A kept device run once without flushes by a hand-edited file still flushes.
  const fs::path kept = folder.path() / "kept";
  sim::DeviceConfig edited = sim::readDeviceConfig(kept);
  edited.durableWrites = false;
  sim::createDevice(kept, edited);
  sim::cli::SessionOptions options;
  options.device = kept;
  sim::cli::Session session(options);
  EXPECT_TRUE(sim::writesDurable());
}

TEST(DurableWritesTest, ATemporaryDeviceIsMadeWhereTheUserSaysOrInMemory) {
  testing_support::TempFolder folder;
  {
    TemporaryFolderVariable chosen(folder.path().string());
    sim::cli::Session session({});
    EXPECT_EQ(fs::path(sim::deviceRoot()).parent_path(), folder.path());
  }
  if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) {
    TemporaryFolderVariable unset(std::nullopt);
    sim::cli::Session session({});
    EXPECT_EQ(fs::path(sim::deviceRoot()).parent_path(), fs::path("/dev/shm"));
  }
}

}  // namespace
