#include "host/file_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sim/platform/lifecycle/device_setup.h"
#include "sim/platform/lifecycle/process_lifecycle.h"

namespace {

constexpr const char* kPath = "/var/mobile/Library/Preferences/locked.plist";

// A writer that waited the lock out (its holder took longer than the longest wait) takes it after
// all when the holder is done by the time it writes, so no locked writer can slip in between.
TEST(WriteLockTest, AWriterThatWaitedTheLockOutTakesItOnceTheHolderIsDone) {
  std::string dir = (std::filesystem::temp_directory_path() / "file-lock-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  sim::createDevice(dir, {});
  sim::attachProcess(dir, "waiter");

  int holding[2], release[2];
  ASSERT_EQ(pipe(holding), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    sim::attachProcess(dir, "holder");
    const host::files::WriteLock lock(kPath);
    char byte = lock.held() ? 1 : 0;
    if (write(holding[1], &byte, 1) != 1 || read(release[0], &byte, 1) != 1) _exit(2);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(holding[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1) << "the holder could not take the lock";

  host::files::WriteLock lock(kPath);  // waits the longest wait, then goes on without it
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(lock.tryNow());  // the holder still has it
  ASSERT_EQ(write(release[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(lock.tryNow());
  EXPECT_TRUE(lock.held());

  sim::endProcess();
  std::filesystem::remove_all(dir);
}

}  // namespace
