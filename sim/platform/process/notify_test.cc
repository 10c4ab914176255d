#include "host/notify.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "sim/platform/lifecycle/device_setup.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/notifications.h"

namespace fs = std::filesystem;
namespace notify = host::notify;

namespace {

int runsA, runsB;
void countA() { ++runsA; }
void countB() { ++runsB; }

fs::path root;

bool readable(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  return fd >= 0 && poll(&p, 1, milliseconds) == 1;
}

std::set<std::string> sockets() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / ".sim/notify/procs")) names.insert(entry.path().filename());
  return names;
}

// Runs `body` in a child attached to the same device, as another simulated process.
template <typename Body>
pid_t spawn(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    sim::attachProcess(root, "Preferences");
    body();
    _exit(0);
  }
  return pid;
}

void reap(pid_t pid) {
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(testing::TempDir()) / "notify-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    sim::createDevice(root, {});
    sim::attachProcess(root, "SpringBoard");
    runsA = runsB = 0;
  }
  void TearDown() override {
    sim::endProcess();
    fs::remove_all(root);
  }
};

TEST_F(NotifyTest, OwnPostRunsObserverOnlyAtDelivery) {
  EXPECT_EQ(sim::internal::notifyWakeFd(), -1);
  notify::addObserver("a", countA);
  notify::post("a");
  EXPECT_EQ(runsA, 0);
  // The poster does not wake itself: its loop delivers before it waits.
  EXPECT_FALSE(readable(sim::internal::notifyWakeFd(), 0));
  EXPECT_EQ(sim::internal::deliverNotifications(), 1);
  EXPECT_EQ(runsA, 1);
  EXPECT_EQ(sim::internal::deliverNotifications(), 0);
  EXPECT_FALSE(readable(sim::internal::notifyWakeFd(), 0));
  EXPECT_EQ(sim::postCount("a"), 1u);
  EXPECT_EQ(sim::postCount("never"), 0u);
}

TEST_F(NotifyTest, OnlyPostsAfterRegistrationAndPerName) {
  notify::post("a");
  notify::addObserver("a", countA);
  notify::addObserver("b", countB);
  EXPECT_EQ(sim::internal::deliverNotifications(), 0);

  notify::post("a");
  notify::post("a");
  sim::internal::deliverNotifications();
  EXPECT_GE(runsA, 1);
  EXPECT_LE(runsA, 2);
  EXPECT_EQ(runsB, 0);

  runsA = 0;
  notify::post("b");
  EXPECT_EQ(sim::internal::deliverNotifications(), 1);
  EXPECT_EQ(runsA, 0);
  EXPECT_EQ(runsB, 1);
}

TEST_F(NotifyTest, CallbacksMayObserveAndPostDuringDelivery) {
  static void (*const observeAndPost)() = [] {
    ++runsA;
    for (int i = 0; i < 50; ++i) notify::addObserver("b", countB);  // grows the list being walked
    notify::post("b");
  };
  notify::addObserver("a", observeAndPost);
  notify::post("a");
  sim::internal::deliverNotifications();
  EXPECT_EQ(runsA, 1);
  // The post from inside the callback reaches the observers it registered just before.
  sim::internal::deliverNotifications();
  EXPECT_EQ(runsB, 50);
}

TEST_F(NotifyTest, EndedProcessForgetsObserversAndRemovesItsSocket) {
  notify::addObserver("a", countA);
  EXPECT_EQ(sockets().size(), 1u);
  sim::endProcess();
  EXPECT_TRUE(sockets().empty());
  notify::post("a");  // detached: nothing happens
  sim::attachProcess(root, "SpringBoard");
  EXPECT_EQ(sim::postCount("a"), 0u);
  notify::post("a");
  EXPECT_EQ(sim::internal::deliverNotifications(), 0);
  EXPECT_EQ(runsA, 0);
}

TEST_F(NotifyTest, NamesStayInsideTheirFolderAndApart) {
  const std::string longName(300, 'x');
  notify::addObserver(longName, countA);
  for (const char* name : {"../../escape", "a/b", "..", "a"}) notify::post(name);
  notify::post(longName);
  for (const char* name : {"../../escape", "a/b", "..", "a"}) EXPECT_EQ(sim::postCount(name), 1u) << name;
  EXPECT_EQ(sim::postCount(longName), 1u);
  EXPECT_EQ(sim::internal::deliverNotifications(), 1);

  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(root / ".sim/notify")) top.insert(entry.path().filename());
  EXPECT_EQ(top, (std::set<std::string>{"names", "procs"}));
  EXPECT_FALSE(fs::exists(root / "escape"));
  EXPECT_FALSE(fs::exists(root / ".sim/escape"));
  EXPECT_TRUE(fs::is_regular_file(root / ".sim/notify/names/2e2e"));
  EXPECT_TRUE(fs::is_regular_file(root / ".sim/notify/names/612f62"));
}

TEST_F(NotifyTest, DeepDeviceRootStillWakes) {
  sim::endProcess();
  fs::path deep = root / std::string(60, 'd') / std::string(60, 'e');
  sim::createDevice(deep, {});
  sim::attachProcess(deep, "SpringBoard");
  notify::addObserver("a", countA);
  reap(spawn([&] {
    sim::attachProcess(deep, "Preferences");
    notify::post("a");
  }));
  EXPECT_TRUE(readable(sim::internal::notifyWakeFd(), 0));
  EXPECT_EQ(sim::internal::deliverNotifications(), 1);
}

TEST_F(NotifyTest, PostFromAnotherProcessWakesAndRuns) {
  notify::addObserver("a", countA);
  // The child starts as a copy of this process: attaching must not take this process's socket.
  pid_t child = spawn([] { notify::post("a"); });
  reap(child);
  ASSERT_TRUE(readable(sim::internal::notifyWakeFd(), 5000));
  EXPECT_EQ(sim::internal::deliverNotifications(), 1);
  EXPECT_EQ(runsA, 1);
}

TEST_F(NotifyTest, DeadProcessSocketIsRemovedByTheNextPost) {
  notify::addObserver("a", countA);
  std::set<std::string> mine = sockets();
  // The child observes, then dies without ending its simulated process.
  pid_t child = spawn([] { notify::addObserver("a", countA); });
  reap(child);
  EXPECT_EQ(sockets().size(), 2u);
  notify::post("a");
  EXPECT_EQ(sockets(), mine);
  EXPECT_EQ(sim::internal::deliverNotifications(), 1);
}

// The settings flow: a process writes a file, then posts; every observer run must be able to see
// the write that came before the post, and the last post must be followed by a run.
int sequenceFile = -1;
uint64_t lastRead;
void readSequence() {
  uint64_t value = 0;
  if (pread(sequenceFile, &value, sizeof value, 0) == sizeof value) lastRead = value;
}

TEST_F(NotifyTest, WriteThenPostIsAlwaysSeenByALaterRun) {
  constexpr uint64_t kWrites = 2000;
  fs::path file = root / "sequence";
  sequenceFile = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(sequenceFile, 0);
  lastRead = 0;
  notify::addObserver("seq", readSequence);

  pid_t child = spawn([&] {
    for (uint64_t i = 1; i <= kWrites; ++i) {
      if (pwrite(sequenceFile, &i, sizeof i, 0) != sizeof i) _exit(1);
      notify::post("seq");
    }
  });
  // Only wake-ups drive this loop: a lost one after the last post shows up as a timeout.
  while (lastRead != kWrites) {
    ASSERT_TRUE(readable(sim::internal::notifyWakeFd(), 5000)) << "stuck at " << lastRead;
    sim::internal::deliverNotifications();
  }
  reap(child);
  close(sequenceFile);
}

TEST_F(NotifyTest, BurstWhileNotDrainingLeavesOneFinalRun) {
  notify::addObserver("burst", countA);
  pid_t child = spawn([] {
    for (int i = 0; i < 10000; ++i) notify::post("burst");  // must never block on a full queue
  });
  reap(child);
  ASSERT_TRUE(readable(sim::internal::notifyWakeFd(), 0));
  EXPECT_EQ(sim::internal::deliverNotifications(), 1);
  EXPECT_EQ(sim::postCount("burst"), 10000u);
  EXPECT_FALSE(readable(sim::internal::notifyWakeFd(), 0));
}

}  // namespace
