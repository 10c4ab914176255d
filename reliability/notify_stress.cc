#include "reliability/notify_stress.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/notify.h"
#include "host/plist.h"
#include "reliability/spawn.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"
#include "sim/device/home_screen.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/notifications.h"

namespace orvessa::reliability {
namespace {

namespace pl = host::plist;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kAck = "org.tallowgate.orvessa.stress-ack";
constexpr int kMaxObservers = 64;
// Burst rounds are written above every cycle number, so that no round is mistaken for a cycle.
constexpr int32_t kRoundBase = 1 << 30;

struct Shared {
  std::atomic<bool> homeReady;    // the home screen has loaded the tweak and observes
  std::atomic<int64_t> acked;     // the last cycle the home screen saw
  std::atomic<int> ready;         // observer processes registered
  std::atomic<bool> stop;
  std::atomic<int32_t> seen[kMaxObservers];
  std::atomic<uint64_t> runs[kMaxObservers];
  std::atomic<uint64_t> stale[kMaxObservers];  // runs that read a round older than the one posted
  std::atomic<int32_t> round;                  // the round being posted
};

// Waits for a wake-up on this process's notification socket; false when none came in time.
bool waitForWake(int seconds) {
  const int fd = sim::internal::notifyWakeFd();
  pollfd p{fd, POLLIN, 0};
  return fd >= 0 && ::poll(&p, 1, seconds * 1000) == 1;
}

void writePosition(int64_t value) {
  settings::modifySettings([&](pl::Dictionary& file) { file.setInteger(settings::key::positionType, value); });
}

bool reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The settings pane's side of the cycles: write, post, wait until the home screen saw it.
int cycleWriter(const NotifyStressOptions& options, Shared* shared) {
  sim::attachProcess(options.device, "Preferences");
  // Observing the acknowledgement is what wakes this process; the shared count says which one.
  host::notify::addObserver(kAck, [] {});
  // Writes before the tweak observes would be seen by its start-up load, not by a run.
  const auto readyBy = Clock::now() + std::chrono::seconds(options.hangSeconds);
  while (!shared->homeReady.load()) {
    if (shared->stop.load() || Clock::now() > readyBy) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (uint64_t i = 1; i <= options.cycles; ++i) {
    writePosition(static_cast<int64_t>(i));
    settings::postSettingsChanged();
    while (shared->acked.load() != static_cast<int64_t>(i)) {
      if (shared->stop.load()) return 0;
      if (!waitForWake(options.hangSeconds)) return 2;  // the acknowledgement never came
      sim::internal::deliverNotifications();
    }
  }
  return 0;
}

int observer(const NotifyStressOptions& options, Shared* shared, int index) {
  sim::attachProcess(options.device, "Observer");
  static Shared* sharedHere;
  static int me;
  sharedHere = shared;
  me = index;
  host::notify::addObserver(settings::kChangeNotification, [] {
    // The round is published only after its write, so a load that starts after reading it must
    // see that write.
    const int32_t expected = sharedHere->round.load();
    settings::settingsLoad();
    const int32_t value = settings::snapshot().positionType;
    if (value < expected) sharedHere->stale[me].fetch_add(1);
    sharedHere->seen[me].store(value);
    sharedHere->runs[me].fetch_add(1);
  });
  shared->ready.fetch_add(1);
  while (!shared->stop.load()) {
    const int fd = sim::internal::notifyWakeFd();
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 50);  // also looks at the stop flag now and then
    sim::internal::deliverNotifications();
  }
  return 0;
}

}  // namespace

NotifyStressReport runNotifyStress(const NotifyStressOptions& options) {
  NotifyStressReport report;
  if (options.observers < 1 || options.observers > kMaxObservers || options.posters < 1) {
    report.error = "observers must be 1 to 64, posters at least 1";
    return report;
  }
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    report.error = "cannot map shared memory";
    return report;
  }
  auto* shared = new (memory) Shared{};

  // Processes are forked before the home screen loads the tweak, so none of them carries a copy.
  const pid_t writerPid = spawn([&] { return cycleWriter(options, shared); });
  std::vector<pid_t> observers;
  for (int i = 0; i < options.observers; ++i) observers.push_back(spawn([&, i] { return observer(options, shared, i); }));

  {
    sim::device::HomeScreen home(options.device);
    if (!home.boot()) report.error = "cannot load the tweak: " + home.lastError();
    const orvessa::settings::SettingsSnapshot* snapshot = home.snapshot();
    if (!snapshot && report.error.empty()) report.error = "the tweak has no snapshot to look at";
    if (report.error.empty()) shared->homeReady.store(true);

    // Cycles: the home screen must run its settings load after each post and see that write.
    for (uint64_t i = 1; report.error.empty() && i <= options.cycles; ++i) {
      while (snapshot->positionType != static_cast<int32_t>(i)) {
        if (!waitForWake(options.hangSeconds)) {
          report.error = "no settings load after the post of cycle " + std::to_string(i);
          break;
        }
        const int runs = home.runLoop();
        report.loads += static_cast<uint64_t>(runs);
        if (runs > 0 && snapshot->positionType < static_cast<int32_t>(i)) ++report.missedWrites;
      }
      if (!report.error.empty()) break;
      ++report.cycles;
      shared->acked.store(static_cast<int64_t>(i));
      host::notify::post(kAck);
    }
    if (!report.error.empty()) shared->stop.store(true);
    if (!reap(writerPid) && report.error.empty()) report.error = "the writer process failed or never heard back";

    // Bursts: every observer, the home screen included, must run after the burst and see its write.
    const auto readyBy = Clock::now() + std::chrono::seconds(options.hangSeconds);
    while (shared->ready.load() < options.observers && Clock::now() < readyBy)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (shared->ready.load() < options.observers && report.error.empty()) report.error = "observers did not start";
    for (int r = 1; report.error.empty() && r <= options.rounds; ++r) {
      const int32_t value = kRoundBase + r;
      {
        // The round's write comes from a process of its own, before any of the burst's posts.
        const pid_t author = spawn([&] {
          sim::attachProcess(options.device, "Preferences");
          writePosition(value);
          return 0;
        });
        if (!reap(author)) report.error = "the round's write failed";
      }
      shared->round.store(value);
      const uint64_t postsBefore = sim::postCount(settings::kChangeNotification);
      std::vector<pid_t> posters;
      for (int p = 0; p < options.posters; ++p) {
        posters.push_back(spawn([&] {
          sim::attachProcess(options.device, "Poster");
          for (int k = 0; k < options.postsPerPoster; ++k) settings::postSettingsChanged();
          return 0;
        }));
      }
      for (pid_t pid : posters)
        if (!reap(pid)) report.error = "a poster failed";
      report.posts += sim::postCount(settings::kChangeNotification) - postsBefore;

      const auto deadline = Clock::now() + std::chrono::seconds(options.hangSeconds);
      bool homeSaw = false;
      int observersSaw = 0;
      while (Clock::now() < deadline) {
        if (!homeSaw && waitForWake(1)) {
          home.runLoop();
          homeSaw = snapshot->positionType == value;
        }
        observersSaw = 0;
        for (int i = 0; i < options.observers; ++i) observersSaw += shared->seen[i].load() == value;
        if (homeSaw && observersSaw == options.observers) break;
        if (homeSaw) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      report.lostRuns += static_cast<uint64_t>(options.observers - observersSaw) + (homeSaw ? 0 : 1);
      if (homeSaw && observersSaw == options.observers) ++report.rounds;
      else break;
    }
  }
  shared->stop.store(true);
  for (pid_t pid : observers)
    if (!reap(pid) && report.error.empty()) report.error = "an observer process failed";
  for (int i = 0; i < options.observers; ++i) {
    report.observerRuns += shared->runs[i].load();
    // A run that read an older round than the one already written before the posts missed a write.
    report.missedWrites += shared->stale[i].load();
  }
  ::munmap(memory, sizeof(Shared));
  return report;
}

}  // namespace orvessa::reliability
