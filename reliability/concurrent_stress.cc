#include "reliability/concurrent_stress.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "host/file_lock.h"
#include "host/plist.h"
#include "reliability/spawn.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "sim/device/home_screen.h"
#include "sim/device/switch_panel.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/run_loop.h"

namespace orvessa::reliability {
namespace {

namespace pl = host::plist;
using Clock = std::chrono::steady_clock;

// The one silenced app: its bulletins are held back and marked while quiet mode is on.
constexpr std::string_view kApp = "com.example.chat";

struct Shared {
  std::atomic<uint64_t> writes;
  std::atomic<uint64_t> failedWrites;
  std::atomic<uint64_t> homeSteps;
  std::atomic<uint64_t> switchApplies;
  std::atomic<uint64_t> longestHomeMicros;
  std::atomic<uint64_t> longestSwitchMicros;
  std::atomic<uint64_t> longestPaneMicros;
  std::atomic<uint64_t> holding;  // the generation of the last killable writer that holds the lock
  std::atomic<bool> stop;
  std::atomic<bool> failureTaken;
  char firstFailure[512];
  // Then one byte per key: whether the pane's write of it was reported stored.
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

uint8_t* storedFlags(Shared* shared) { return reinterpret_cast<uint8_t*>(shared + 1); }

std::string stressKey(uint64_t n) { return "stress:" + std::to_string(n); }

void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Waits for `pid` to end, at most `seconds`; then kills it. The exit status, or -1 when it had to
// be killed or did not exit normally.
int reapWithin(pid_t pid, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      killAndReap(pid);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// How long a step took, kept when it is the longest yet: a step that waited out the lock's longest
// wait went on without it.
class Timed {
 public:
  explicit Timed(std::atomic<uint64_t>& longest) : longest_(longest), start_(Clock::now()) {}
  ~Timed() {
    const uint64_t took = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count());
    uint64_t seen = longest_.load();
    while (took > seen && !longest_.compare_exchange_weak(seen, took)) {
    }
  }

 private:
  std::atomic<uint64_t>& longest_;
  Clock::time_point start_;
};

void pauseUpTo(std::mt19937_64& random, unsigned micros) {
  if (micros == 0) return;
  std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<unsigned>(0, 2 * micros)(random)));
}

// The settings pane: one new key a write, each through the settings rules, each announced.
int pane(const ConcurrentStressOptions& options, Shared* shared, uint64_t seed) {
  std::mt19937_64 random(seed);
  sim::attachProcess(options.device, "Preferences");
  uint8_t* stored = storedFlags(shared);
  for (uint64_t n = 0; n < options.keys && !shared->stop.load(); ++n) {
    const std::string key = stressKey(n);
    std::string reason;
    settings::WriteResult result;
    {
      Timed timed(shared->longestPaneMicros);
      result = settings::modifySettings([&](pl::Dictionary& file) { file.setBool(key, true); },
                                        settings::WhenUnreadable::Keep, &reason);
    }
    if (result == settings::WriteResult::Written || result == settings::WriteResult::Created) {
      stored[n] = 1;
      shared->writes.fetch_add(1);
    } else {
      shared->failedWrites.fetch_add(1);
      if (!shared->failureTaken.exchange(true))
        std::snprintf(shared->firstFailure, sizeof shared->firstFailure, "%s: %s", key.c_str(), reason.c_str());
    }
    settings::postSettingsChanged();
    pauseUpTo(random, options.panePauseMicros);
  }
  sim::endProcess();
  return 0;
}

// The home screen with the tweak: each round flips quiet mode, has the silenced app's bulletins
// held back and marked, brings the app to the front (its marker released) and opens the
// notification centre (every marker cleared), then serves its run loop, where the others' change
// notifications make it reload the settings.
int homeScreen(const ConcurrentStressOptions& options, Shared* shared, uint64_t seed) {
  std::mt19937_64 random(seed);
  sim::device::HomeScreen home(options.device);
  if (!home.boot()) return 3;
  while (!shared->stop.load()) {
    {
      Timed timed(shared->longestHomeMicros);
      home.toggleEvent();
    }
    {
      Timed timed(shared->longestHomeMicros);
      home.lockScreenBulletin(std::string(kApp));
    }
    {
      Timed timed(shared->longestHomeMicros);
      home.banner(std::string(kApp));
    }
    {
      Timed timed(shared->longestHomeMicros);
      home.appToFront(std::string(kApp));
    }
    home.appToFront(std::nullopt);
    {
      Timed timed(shared->longestHomeMicros);
      home.lockScreenBulletin(std::string(kApp));
    }
    {
      Timed timed(shared->longestHomeMicros);
      home.openNotificationCentre();
    }
    home.runLoop();
    shared->homeSteps.fetch_add(1);
    pauseUpTo(random, options.othersPauseMicros);
  }
  return 0;
}

// The switch plug-in in a panel process of its own, switching on and off.
int switchPanel(const ConcurrentStressOptions& options, Shared* shared, uint64_t seed) {
  std::mt19937_64 random(seed);
  sim::attachProcess(options.device, "FlipswitchPanel");
  int status = 0;
  {
    sim::device::SwitchPanel panel;
    if (!panel.load()) return 3;
    for (int32_t state = 1; !shared->stop.load(); state = 1 - state) {
      {
        Timed timed(shared->longestSwitchMicros);
        panel.apply(state);
      }
      sim::loop::runUntilIdle();
      shared->switchApplies.fetch_add(1);
      pauseUpTo(random, options.othersPauseMicros);
    }
  }
  sim::endProcess();
  return status;
}

// A writer that takes the lock, says so, and rewrites the file under it until it is killed.
int lockHolder(const std::filesystem::path& device, Shared* shared, uint64_t generation) {
  sim::attachProcess(device, "StressHolder");
  host::files::WriteLock lock(settings::kSettingsPath);
  shared->holding.store(generation);
  for (int64_t i = 0;; ++i) settings::modifySettings([&](pl::Dictionary& file) { file.setInteger("holder", i); });
}

}  // namespace

bool killedLockHolderReleases(const std::filesystem::path& device, int hangSeconds, std::string& error) {
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    error = "cannot map shared memory";
    return false;
  }
  auto* shared = new (memory) Shared{};
  bool released = false;
  const pid_t holder = spawn([&] {
    sim::attachProcess(device, "Holder");
    host::files::WriteLock lock(settings::kSettingsPath);
    if (!lock.held()) return 3;
    shared->holding.store(1);
    while (true) ::pause();
  });
  const auto readyBy = Clock::now() + std::chrono::seconds(hangSeconds);
  int status = 0;
  while (shared->holding.load() != 1 && ::waitpid(holder, &status, WNOHANG) == 0 && Clock::now() < readyBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (shared->holding.load() != 1) {
    killAndReap(holder);
    error = "the first process never held the lock";
  } else {
    killAndReap(holder);
    const pid_t follower = spawn([&] {
      sim::attachProcess(device, "Follower");
      // Held means the killed holder's lock is gone: a lock still held would make this wait its
      // few seconds and then go on without it.
      host::files::WriteLock lock(settings::kSettingsPath);
      if (!lock.held()) return 4;
      const settings::WriteResult result =
          settings::modifySettings([](pl::Dictionary& file) { file.setBool("afterKilledHolder", true); });
      return result == settings::WriteResult::Written || result == settings::WriteResult::Created ? 0 : 5;
    });
    const int outcome = reapWithin(follower, hangSeconds);
    released = outcome == 0;
    if (outcome == -1) error = "the next writer hung after the lock's holder was killed";
    if (outcome == 4) error = "the lock was still taken after its holder was killed";
    if (outcome == 5) error = "the next writer's change was not stored";
    if (outcome > 0 && outcome != 4 && outcome != 5) error = "the next writer failed";
  }
  ::munmap(memory, sizeof(Shared));
  return released;
}

ConcurrentStressReport runConcurrentStress(const ConcurrentStressOptions& options) {
  ConcurrentStressReport report;
  if (options.keys == 0) {
    report.error = "needs at least one key";
    return report;
  }
  const size_t size = sizeof(Shared) + options.keys;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    report.error = "cannot map shared memory";
    return report;
  }
  auto* shared = new (memory) Shared{};

  // Quiet mode on, the app silenced, its bulletins held back from the lock screen and the banners
  // and marked: every writer of the tweak has work to do.
  sim::attachProcess(options.device, "StressSetUp");
  settings::modifySettings([](pl::Dictionary& file) {
    for (std::string_view key : {settings::key::isOrvessaActive, settings::key::hideLS, settings::key::inNoti,
                                  settings::key::noIcon, settings::key::iconNoti})
      file.setBool(key, true);
    file.setBool(std::string(settings::kSilencedPrefix) + std::string(kApp), true);
  });
  const std::filesystem::path lockFile = sim::resolve(settings::kSettingsPath).string() + ".lock";
  std::error_code failed;
  if (options.withoutLock) {
    std::filesystem::remove(lockFile, failed);
    std::filesystem::create_directory(lockFile, failed);
  }
  sim::endProcess();
  if (failed) {
    report.error = "cannot put a folder in place of " + lockFile.string() + ": " + failed.message();
    ::munmap(memory, size);
    return report;
  }

  std::mt19937_64 random(options.seed);
  const uint64_t homeSeed = random(), switchSeed = random(), paneSeed = random();
  // Each process sets itself up after the fork: none carries another's copy of a deliverable.
  const pid_t home = spawn([&] { return homeScreen(options, shared, homeSeed); });
  const pid_t panel = spawn([&] { return switchPanel(options, shared, switchSeed); });
  const pid_t writer = spawn([&] { return pane(options, shared, paneSeed); });

  // Meanwhile writers are killed while they hold the lock, now and then.
  uint64_t lastProgress = 0;
  auto progressAt = Clock::now();
  bool writerDone = false;
  int writerStatus = -1;
  for (uint64_t generation = 2; !writerDone; ++generation) {
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<unsigned>(0, 20 * options.killPauseMicros)(random)));
    const pid_t holder = spawn([&] { return lockHolder(options.device, shared, generation); });
    const auto holdBy = Clock::now() + std::chrono::seconds(options.hangSeconds);
    while (shared->holding.load() != generation && Clock::now() < holdBy)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    pauseUpTo(random, options.killPauseMicros);
    killAndReap(holder);
    ++report.holdersKilled;

    int status = 0;
    if (::waitpid(writer, &status, WNOHANG) == writer) {
      writerDone = true;
      writerStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const uint64_t progress = shared->writes.load() + shared->failedWrites.load();
    if (progress != lastProgress) {
      lastProgress = progress;
      progressAt = Clock::now();
    } else if (Clock::now() - progressAt > std::chrono::seconds(options.hangSeconds)) {
      report.error = "the settings pane made no progress for " + std::to_string(options.hangSeconds) + " s";
      shared->stop.store(true);
      killAndReap(writer);
      break;
    }
  }
  if (writerDone && writerStatus != 0) report.error = "the settings pane's process failed";
  shared->stop.store(true);
  const int homeStatus = reapWithin(home, options.hangSeconds);
  const int panelStatus = reapWithin(panel, options.hangSeconds);
  if (homeStatus != 0 && report.error.empty())
    report.error = homeStatus == 3 ? "the home screen could not load the tweak" : "the home screen's process failed or hung";
  if (panelStatus != 0 && report.error.empty())
    report.error = panelStatus == 3 ? "the switch panel could not load the plug-in" : "the switch panel's process failed or hung";

  report.writes = shared->writes.load();
  report.failedWrites = shared->failedWrites.load();
  report.homeSteps = shared->homeSteps.load();
  report.switchApplies = shared->switchApplies.load();
  report.longestPaneWriteMicros = shared->longestPaneMicros.load();
  report.longestHomeStepMicros = shared->longestHomeMicros.load();
  report.longestSwitchApplyMicros = shared->longestSwitchMicros.load();
  if (shared->failureTaken.load()) report.firstFailure = shared->firstFailure;

  // Every key whose write was reported stored must be in the file.
  sim::attachProcess(options.device, "StressCheck");
  std::string reason;
  const std::optional<pl::Dictionary> file = pl::readDictionary(settings::kSettingsPath, &reason);
  if (!file) {
    if (report.error.empty()) report.error = "the settings file cannot be read at the end: " + reason;
  } else {
    const uint8_t* stored = storedFlags(shared);
    for (uint64_t n = 0; n < options.keys; ++n) {
      if (!stored[n] || file->boolValue(stressKey(n))) continue;
      if (report.lostKeys++ == 0) report.firstLost = stressKey(n);
    }
  }
  sim::endProcess();
  ::munmap(memory, size);

  if (options.withoutLock) std::filesystem::remove(lockFile, failed);
  std::string lockError;
  report.lockOutlivedNoHolder = killedLockHolderReleases(options.device, options.hangSeconds, lockError);
  if (!report.lockOutlivedNoHolder && report.error.empty()) report.error = lockError;
  return report;
}

}  // namespace orvessa::reliability
