/*
 * Runs the settings-file crash-consistency stress across processes that share one anonymous mmap'd
 * Shared block. The parent writes the user's two keys first, then forks readers and writers; it
 * keeps killing a random writer with SIGKILL and forking a replacement under the same index,
 * counting temporary files after each kill. Writers rewrite forever, while readers alternate a raw
 * read checked by wholeVersionFault with the tweak's settings load until stop is set. The run ends
 * when both targets are reached or on the first fault; one last rewrite is then made and checked,
 * and the counters are copied out only after every child is gone.
 */
#include "reliability/writer_stress.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "settings/settings_file.h"
#include "settings/snapshot.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/attached_process.h"

namespace orvessa::reliability {
namespace {

namespace fs = std::filesystem;
namespace pl = host::plist;

// The user's own keys, set before the run: every rewrite must carry them over.
constexpr std::string_view kUserFlag = "isOrvessaActive";
// Paired with kUserFlag, this is written by the set-up step, and every reader checks that both
// keys survive each rewrite.
constexpr std::string_view kUserApp = "com.example.mail";

// Lives in MAP_SHARED memory, so forked writers and readers update the same counters that the
// parent reads.
struct Shared {
  std::atomic<uint64_t> rewrites;
  std::atomic<uint64_t> reads;
  std::atomic<uint64_t> badReads;
  std::atomic<uint64_t> failedWrites;
  std::atomic<bool> stop;
  std::atomic<bool> faultTaken;
  // Written only by the process that first wins faultTaken, and read by the parent only after all
  // children have exited.
  char firstFault[512];
};
// Atomics that take a lock could not be shared across processes through plain mapped memory, so
// the build requires lock-free ones.
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The exchange lets only the first fault through; later faults still raise the counters but leave
// the text alone.
void recordFault(Shared* shared, const std::string& fault) {
  if (shared->faultTaken.exchange(true)) return;
  std::snprintf(shared->firstFault, sizeof shared->firstFault, "%s", fault.c_str());
}

// For stamp 255 and index 3, this gives "00000000000000ff:3:" followed by 32 'x', so each value
// ties a key to both its version and its position.
std::string payloadValue(uint64_t stamp, int index) {
  char text[64];
  std::snprintf(text, sizeof text, "%016llx:%d:", static_cast<unsigned long long>(stamp), index);
  return std::string(text) + std::string(32, 'x');
}

// Never returns: it loops until the parent's SIGKILL, so a kill can land at any point inside
// modifySettings.
[[noreturn]] void writer(const WriterStressOptions& options, Shared* shared, int index, uint64_t seed) {
  sim::attachProcess(options.device, "StressWriter");
  std::mt19937_64 random(seed);
  while (true) {
    const uint64_t stamp = random();
    const settings::WriteResult result = settings::modifySettings([&](pl::Dictionary& file) {
      // Shifting right by one keeps the stored integer non-negative, so wholeVersionFault's
      // digits-only check and stoull can read it back.
      file.setInteger("stamp", static_cast<int64_t>(stamp >> 1));
      file.setInteger("writer", index);
      for (int i = 0; i < options.payloadKeys; ++i) file.setString("p" + std::to_string(i), payloadValue(stamp >> 1, i));
    });
    // Any result other than Written counts as a failed rewrite, and the parent's loop stops at the
    // first one.
    if (result == settings::WriteResult::Written) {
      shared->rewrites.fetch_add(1);
    } else {
      shared->failedWrites.fetch_add(1);
      recordFault(shared, "a rewrite did not take place (result " + std::to_string(static_cast<int>(result)) + ")");
    }
  }
}

// Exits through _exit(0) once stop is set; an exception instead reaches spawn's catch and exits
// with 1, which the parent reports as a failed reader.
[[noreturn]] void reader(const WriterStressOptions& options, Shared* shared) {
  sim::attachProcess(options.device, "StressReader");
  bool throughLoad = false;
  while (!shared->stop.load()) {
    std::optional<std::string> fault;
    if (throughLoad) {
      // The tweak's own settings load must see the user's keys in every version.
      settings::settingsLoad();
      const settings::SettingsSnapshot& loaded = settings::snapshot();
      // The snapshot is checked through its parsed fields, not the raw keys, so the load path's
      // own view of the user's keys is tested too.
      if (!loaded.isOrvessaActive || !loaded.silencedApps.contains(kUserApp)) fault = "the settings load lost the user's keys";
    } else {
      fault = wholeVersionFault(settings::readSettings(), options.payloadKeys);
    }
    // Alternating makes every other read go through each path, so both are covered no matter how
    // many reads run.
    throughLoad = !throughLoad;
    if (fault) {
      shared->badReads.fetch_add(1);
      recordFault(shared, *fault);
    }
    shared->reads.fetch_add(1);
  }
  _exit(0);
}

// The body never returns normally, so reaching _exit(1) means it threw; _exit skips the parent's
// atexit handlers and stream flushes in the child.
template <typename Body>
pid_t spawn(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      body();
    } catch (...) {
    }
    _exit(1);
  }
  return pid;
}

// The waitpid retries on EINTR, so the writer is reaped before its temporaries are counted and its
// slot is refilled.
void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<std::string> wholeVersionFault(const std::optional<pl::Dictionary>& file, int payloadKeys) {
  // The checks run in order: a missing file, then the user's keys, then the stamp, then every
  // payload key against that stamp.
  if (!file) return "the settings file was missing or unreadable";
  if (!file->boolValue(kUserFlag) || !file->boolValue(std::string(settings::kSilencedPrefix) + std::string(kUserApp)))
    return "the user's keys were lost";
  // The set-up write has the user's keys but no stamp, so it counts as whole.
  if (!file->contains("stamp")) return std::nullopt;  // the file as it was before the first rewrite
  const std::string stamp = file->get("stamp").describe();
  uint64_t value = 0;
  // The text comes from describe(), so anything other than bare digits (a string or a negative
  // number) is reported rather than parsed.
  if (stamp.empty() || stamp.find_first_not_of("0123456789") != std::string::npos) return "the stamp is " + stamp;
  value = std::stoull(stamp);
  for (int i = 0; i < payloadKeys; ++i) {
    const std::string key = "p" + std::to_string(i);
    // describe() quotes strings, so the expected text is wrapped in quotes; one key from an older
    // version fails the match.
    if (file->get(key).describe() != "\"" + payloadValue(value, i) + "\"")
      return "key " + key + " does not belong to the version stamped " + stamp;
  }
  return std::nullopt;
}

size_t countTemporaries(const fs::path& folder, std::string_view base) {
  const std::string prefix = "." + std::string(base) + ".";
  size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // A name counts only if it has the dotted prefix plus exactly six more characters, matching
    // the mkstemp-style ".<base>.XXXXXX" pattern.
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) ++count;
  }
  return count;
}

WriterStressReport runWriterStress(const WriterStressOptions& options) {
  WriterStressReport report;
  // Zero readers would leave reads stuck at zero, so the loop below could never reach its read
  // target.
  if (options.writers < 1 || options.readers < 1) {
    report.error = "needs at least one writer and one reader";
    return report;
  }
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    report.error = "cannot map shared memory";
    return report;
  }
  auto* shared = new (memory) Shared{};

  // The user's settings, before any writer runs.
  sim::attachProcess(options.device, "StressSetUp");
  // The path is resolved while attached, so folder and base name the device's real settings file
  // for the later counts.
  const fs::path file = sim::resolve(settings::kSettingsPath);
  const fs::path folder = file.parent_path();
  const std::string base = file.filename().string();
  settings::modifySettings([](pl::Dictionary& dict) {
    dict.setBool(kUserFlag, true);
    dict.setBool(std::string(settings::kSilencedPrefix) + std::string(kUserApp), true);
  });
  sim::endProcess();

  // Every draw comes from this one generator in the parent, including the writers' seeds, so a run
  // can be repeated from options.seed.
  std::mt19937_64 random(options.seed);
  std::vector<pid_t> readers, writers;
  for (int i = 0; i < options.readers; ++i) readers.push_back(spawn([&] { reader(options, shared); }));
  auto startWriter = [&](int index) {
    // The lambda captures seed by reference; this holds because spawn forks and the child uses it
    // before startWriter returns.
    const uint64_t seed = random();
    return spawn([&] { writer(options, shared, index, seed); });
  };
  for (int i = 0; i < options.writers; ++i) writers.push_back(startWriter(i));

  // With the default 3000, each pause is drawn from 0 to 6000 microseconds.
  std::uniform_int_distribution<unsigned> pause(0, 2 * options.killPauseMicros);
  std::uniform_int_distribution<int> pick(0, options.writers - 1);
  // This runs until both targets are met, but the first bad read or failed write stops it early,
  // so the counts then fall short.
  while ((shared->rewrites.load() < options.rewrites || shared->reads.load() < options.reads) &&
         shared->badReads.load() == 0 && shared->failedWrites.load() == 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    const int victim = pick(random);
    killAndReap(writers[victim]);
    ++report.kills;
    const size_t temporaries = countTemporaries(folder, base);
    report.mostTemporaries = std::max(report.mostTemporaries, temporaries);
    // This allows one leftover per kill plus one per live writer; after 3 kills with 4 writers, up
    // to 7 temporaries may exist.
    if (temporaries > report.kills + static_cast<size_t>(options.writers)) report.temporariesBounded = false;
    writers[victim] = startWriter(victim);
  }
  // These final kills are counted too, so temporariesLeft is held to at most one per kill in
  // total.
  for (pid_t pid : writers) {
    killAndReap(pid);
    ++report.kills;
  }
  // Stop is set only after every writer is dead, so readers never see a rewrite in flight as the
  // run ends.
  shared->stop.store(true);
  for (pid_t pid : readers) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report.error = "a reader process failed";
  }
  // Counted with no writer alive, so each file left here came from a killed writer.
  report.temporariesLeft = countTemporaries(folder, base);

  // A minute on, the next writer removes what the killed ones left.
  const struct timespec aMinuteAgo[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
  // utimensat sets both access and modification times 120 seconds back on each temporary, so they
  // look old to the final rewrite.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("." + base + ".")) ::utimensat(AT_FDCWD, entry.path().c_str(), aMinuteAgo, AT_SYMLINK_NOFOLLOW);
  }
  sim::attachProcess(options.device, "StressCleanUp");
  // The final rewrite only adds cleanedUp, so the last stamp and payload carry over and must still
  // pass wholeVersionFault.
  if (settings::modifySettings([](pl::Dictionary& dict) { dict.setBool("cleanedUp", true); }) !=
      settings::WriteResult::Written)
    report.error = "the final rewrite failed";
  if (auto fault = wholeVersionFault(settings::readSettings(), options.payloadKeys)) report.error = "final file: " + *fault;
  sim::endProcess();
  // Counted after the final rewrite; passed() requires this to be zero.
  report.temporariesAfterCleanup = countTemporaries(folder, base);

  // Read only after all children are reaped, so no counter can still change.
  report.rewrites = shared->rewrites.load();
  report.reads = shared->reads.load();
  report.badReads = shared->badReads.load();
  report.failedWrites = shared->failedWrites.load();
  if (shared->faultTaken.load()) report.firstFault = shared->firstFault;
  ::munmap(memory, sizeof(Shared));
  return report;
}

}  // namespace orvessa::reliability
