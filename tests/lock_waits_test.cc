// A process that holds the settings file's write lock and is stopped (Ctrl-Z, a debugger, a
// suspended settings app) must not freeze the home screen: each call into the home screen waits
// for it at most once, within a small budget, and then writes without it; the tools wait longer
// and say that they wrote without it. The lock file itself is never reached through a link.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/file_lock.h"
#include "host/plist.h"
#include "settings/settings_file.h"
#include "sim/platform/files/lock_waits.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using orvessa::settings::kSettingsPath;

// A child process that takes the lock of the settings file and stops itself while holding it. It
// is killed (and reaped) when the object goes, also when the test fails.
class StoppedHolder {
 public:
  explicit StoppedHolder(const fs::path& lockFile) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      const char taken = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
      if (::write(ready[1], &taken, 1) != 1) ::_exit(2);
      ::raise(SIGSTOP);
      ::_exit(0);
    }
    ::close(ready[1]);
    char taken = 0;
    const bool told = pid_ > 0 && ::read(ready[0], &taken, 1) == 1;
    ::close(ready[0]);
    int status = 0;
    // Holding the lock, and stopped: what a stopped settings app shows.
    stopped_ = told && taken == 1 && ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  ~StoppedHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  StoppedHolder(const StoppedHolder&) = delete;
  StoppedHolder& operator=(const StoppedHolder&) = delete;
  bool stopped() const { return stopped_; }

 private:
  pid_t pid_ = -1;
  bool stopped_ = false;
};

class LockWaitsTest : public testing_support::DeviceTest {
 protected:
  fs::path lockFile() const { return settingsPath().string() + ".lock"; }
};

struct HomeCall {
  std::string name;
  std::function<void(sim::device::HomeScreen&)> call;
  std::string storedKey;  // set true (false, for "!key"; absent, for "-key") in the file by the call, without the lock
  bool secondLock;        // the call takes a second lock after the first
};

// Each call waits once, for the budget, and takes its later locks without waiting; the next call
// has the budget again. Counted by the platform, not timed.
TEST_F(LockWaitsTest, EachHomeScreenCallWaitsForAStoppedHolderOnlyOnce) {
  auto& home = start({"isOrvessaActive", "hideLS", "inNoti", "noIcon", "iconNoti", "Silenced:com.a", "Silenced:com.b"});
  StoppedHolder holder(lockFile());
  ASSERT_TRUE(holder.stopped());

  const std::vector<HomeCall> calls = {
      {"a lock-screen bulletin held back", [](auto& h) { h.lockScreenBulletin("com.a"); }, "listItem:com.a", false},
      // The any-host store is the file, which already holds the marker: one lock.
      {"a banner held back", [](auto& h) { h.banner("com.b"); }, "listItem:com.b", false},
      {"its app to the front: the pass, then the marker out through the any-host store",
       [](auto& h) { h.appToFront("com.b"); }, "-listItem:com.b", true},
      {"a toggle", [](auto& h) { h.toggleEvent(); }, "!isOrvessaActive", false},
  };
  for (const HomeCall& c : calls) {
    SCOPED_TRACE(c.name);
    const sim::LockWaits before = sim::lockWaits();
    c.call(home);
    const sim::LockWaits after = sim::lockWaits();
    EXPECT_EQ(after.waited - before.waited, 1u) << "one wait per call";
    EXPECT_EQ(after.timedOut - before.timedOut, 1u);
    if (c.secondLock) {
      EXPECT_GE(after.notWaited - before.notWaited, 1u) << "the second lock tried, not waited for";
    }
    EXPECT_GE(after.wentWithout - before.wentWithout, 1u);
    const bool wanted = c.storedKey[0] != '!';
    const bool present = c.storedKey[0] != '-';
    const std::string key = wanted && present ? c.storedKey : c.storedKey.substr(1);
    std::optional<host::plist::Dictionary> stored = file();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->contains(key), present) << "written without the lock";
    if (present) EXPECT_EQ(stored->boolValue(key), wanted) << "written without the lock";
  }
}

// The last try before the write never waits: a writer that waited the lock out has spent its
// patience already.
TEST_F(LockWaitsTest, TheLastTryOfAWriterThatWaitedTheLockOutDoesNotWait) {
  makeDevice();
  sim::attachProcess(root_, "SpringBoard");
  StoppedHolder holder(lockFile());
  ASSERT_TRUE(holder.stopped());
  host::files::WriteLock lock(kSettingsPath);
  ASSERT_FALSE(lock.held());
  const sim::LockWaits waitedOut = sim::lockWaits();
  EXPECT_EQ(waitedOut.timedOut, 1u);
  EXPECT_FALSE(lock.tryNow());
  EXPECT_EQ(sim::lockWaits().waited, waitedOut.waited);
  EXPECT_EQ(sim::lockWaits().notWaited, waitedOut.notWaited);
}

// The tools wait the longest wait, then write and say on standard error that they wrote without
// the lock; with the lock free they say nothing of it; with no lock file to be had they say that.
TEST_F(LockWaitsTest, TheToolsSayWhenTheyWroteWithoutTheLock) {
  makeDevice();
  writeSettings("<key>hideLS</key><true/>");
  const std::string device = testing_support::quoted(root_);
  const std::string prefs = testing_support::quoted(ORVESSA_PREFS_TOOL) + " --device " + device + " set ";
  const std::string toggle = testing_support::quoted(fs::path(ORVESSA_PREFS_TOOL).parent_path() / "orvessa-switch") +
                             " --device " + device + " ";
  const std::string notice = "written without the lock: another process has held " + lockFile().string();
  {
    StoppedHolder holder(lockFile());
    ASSERT_TRUE(holder.stopped());
    const testing_support::ToolRun set = testing_support::runCommand(prefs + "inNoti true 2>&1");
    EXPECT_EQ(set.status, 0) << set.output;
    EXPECT_NE(set.output.find("orvessa-prefs: " + settingsPath().string() + ": " + notice), std::string::npos) << set.output;
    const testing_support::ToolRun on = testing_support::runCommand(toggle + "on 2>&1");
    EXPECT_EQ(on.status, 0) << on.output;
    EXPECT_NE(on.output.find("orvessa-switch: " + settingsPath().string() + ": " + notice), std::string::npos) << on.output;
  }
  EXPECT_EQ(trueKeysIn(settingsPath()), (std::vector<std::string>{"hideLS", "inNoti", "isOrvessaActive"}));

  const testing_support::ToolRun set = testing_support::runCommand(prefs + "inNoti false 2>&1");
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.output, "");
  const testing_support::ToolRun off = testing_support::runCommand(toggle + "off 2>&1");
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.output, "off\n");

  // No lock file can be made where a link stands: written without the lock, and said so.
  fs::remove(lockFile());
  fs::create_symlink(folder_.path() / "elsewhere", lockFile());
  const testing_support::ToolRun linked = testing_support::runCommand(prefs + "inNoti true 2>&1");
  EXPECT_EQ(linked.status, 0);
  EXPECT_EQ(linked.output, "orvessa-prefs: " + settingsPath().string() + ": written without the lock: " + lockFile().string() +
                               " cannot be made (a link or a folder stands there, or no permission)\n");
  EXPECT_FALSE(fs::exists(folder_.path() / "elsewhere"));
}

// A link planted where the lock file goes is never followed: the lock is not taken through it, the
// file it points to is neither made nor touched, and the writer still writes (without the lock).
TEST_F(LockWaitsTest, ALinkAtTheLockFileIsNotFollowed) {
  struct Plant {
    std::string name;
    bool targetExists;
  };
  for (const Plant& plant : {Plant{"a link to nothing", false}, Plant{"a link to a file elsewhere", true}}) {
    SCOPED_TRACE(plant.name);
    freshDevice();
    writeSettings("<key>hideLS</key><true/>");
    const fs::path target = folder_.path() / "elsewhere";
    fs::remove(target);
    if (plant.targetExists) std::ofstream(target) << "someone else's";
    const testing_support::FileStamp before = testing_support::stampOf(target);
    fs::remove(lockFile());
    fs::create_symlink(target, lockFile());

    sim::attachProcess(root_, "SpringBoard");
    {
      host::files::WriteLock lock(kSettingsPath);
      EXPECT_FALSE(lock.held());
      EXPECT_FALSE(lock.tryNow());
    }
    EXPECT_EQ(orvessa::settings::modifySettings([](host::plist::Dictionary& file) { file.setBool("inNoti", true); }),
              orvessa::settings::WriteResult::Written);
    EXPECT_EQ(testing_support::stampOf(target), before);
    EXPECT_TRUE(fs::is_symlink(lockFile()));
    EXPECT_EQ(trueKeysIn(settingsPath()), (std::vector<std::string>{"hideLS", "inNoti"}));
  }
}

}  // namespace
