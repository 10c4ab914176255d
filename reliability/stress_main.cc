// orvessa-stress: the long reliability runs on a simulated device of their own.
//
//   orvessa-stress writers [--writers N] [--readers N] [--rewrites N] [--reads N] [--payload N]
//                          [--pause-us N] [--seed N] [--device DIR]
//   orvessa-stress notify  [--cycles N] [--rounds N] [--posters N] [--posts N] [--observers N]
//                          [--device DIR]
//   orvessa-stress concurrent-writers [--keys N] [--pause-us N] [--others-pause-us N]
//                          [--kill-pause-us N] [--seed N] [--device DIR]
//
// Without --device a fresh device is made in a temporary folder and removed afterwards. Prints
// the figures and exits 0 when every check held.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "reliability/concurrent_stress.h"
#include "reliability/notify_stress.h"
#include "reliability/writer_stress.h"
#include "sim/platform/sim.h"

namespace {

namespace fs = std::filesystem;
using orvessa::reliability::ConcurrentStressOptions;
using orvessa::reliability::NotifyStressOptions;
using orvessa::reliability::WriterStressOptions;

int usage(int status) {
  (status ? std::cerr : std::cout)
      << "usage: orvessa-stress writers [--writers N] [--readers N] [--rewrites N] [--reads N]\n"
         "                              [--payload N] [--pause-us N] [--seed N] [--device DIR]\n"
         "       orvessa-stress notify  [--cycles N] [--rounds N] [--posters N] [--posts N]\n"
         "                              [--observers N] [--device DIR]\n"
         "       orvessa-stress concurrent-writers [--keys N] [--pause-us N] [--others-pause-us N]\n"
         "                              [--kill-pause-us N] [--seed N] [--device DIR]\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) return usage(argc < 2 ? 2 : 0);
  const std::string mode = argv[1];
  if (mode != "writers" && mode != "notify" && mode != "concurrent-writers") return usage(2);
  std::map<std::string, std::string> args;
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc || std::strncmp(argv[i], "--", 2) != 0) return usage(2);
    args[argv[i] + 2] = argv[i + 1];
  }
  auto number = [&](const char* name, uint64_t fallback) {
    auto found = args.find(name);
    return found == args.end() ? fallback : std::stoull(found->second);
  };

  fs::path temporary;
  fs::path device;
  if (auto found = args.find("device"); found != args.end()) {
    device = found->second;
  } else {
    std::string pattern = (fs::temp_directory_path() / "orvessa-stress-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    temporary = pattern;
    device = temporary / "device";
  }
  sim::createDevice(device, {});

  const auto start = std::chrono::steady_clock::now();
  bool passed = false;
  if (mode == "writers") {
    WriterStressOptions options;
    options.device = device;
    options.writers = static_cast<int>(number("writers", options.writers));
    options.readers = static_cast<int>(number("readers", options.readers));
    options.rewrites = number("rewrites", options.rewrites);
    options.reads = number("reads", options.reads);
    options.payloadKeys = static_cast<int>(number("payload", options.payloadKeys));
    options.killPauseMicros = static_cast<unsigned>(number("pause-us", options.killPauseMicros));
    options.seed = number("seed", options.seed);
    const auto report = orvessa::reliability::runWriterStress(options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("writers: %d writers, %d readers, %.1f s\n", options.writers, options.readers, seconds);
    std::printf("  rewrites %llu, reads %llu, writers killed %llu\n", (unsigned long long)report.rewrites,
                (unsigned long long)report.reads, (unsigned long long)report.kills);
    std::printf("  bad reads %llu, failed rewrites %llu%s%s\n", (unsigned long long)report.badReads,
                (unsigned long long)report.failedWrites, report.firstFault.empty() ? "" : ", first: ",
                report.firstFault.c_str());
    std::printf("  temporary files: at most %zu at once (%s), %zu left by killed writers, %zu after cleanup\n",
                report.mostTemporaries, report.temporariesBounded ? "within bound" : "BEYOND BOUND",
                report.temporariesLeft, report.temporariesAfterCleanup);
    if (!report.error.empty()) std::printf("  error: %s\n", report.error.c_str());
    passed = report.passed() && report.rewrites >= options.rewrites && report.reads >= options.reads;
  } else if (mode == "concurrent-writers") {
    ConcurrentStressOptions options;
    options.device = device;
    options.keys = number("keys", options.keys);
    options.panePauseMicros = static_cast<unsigned>(number("pause-us", options.panePauseMicros));
    options.othersPauseMicros = static_cast<unsigned>(number("others-pause-us", options.othersPauseMicros));
    options.killPauseMicros = static_cast<unsigned>(number("kill-pause-us", options.killPauseMicros));
    options.seed = number("seed", options.seed);
    const auto report = orvessa::reliability::runConcurrentStress(options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("concurrent-writers: the pane, the home screen and the switch at once, %.1f s\n", seconds);
    std::printf("  pane writes stored %llu of %llu, not stored %llu%s%s\n", (unsigned long long)report.writes,
                (unsigned long long)options.keys, (unsigned long long)report.failedWrites,
                report.firstFailure.empty() ? "" : ", first: ", report.firstFailure.c_str());
    std::printf("  lost keys %llu (%.2f %%)%s%s\n", (unsigned long long)report.lostKeys,
                report.writes ? 100.0 * static_cast<double>(report.lostKeys) / static_cast<double>(report.writes) : 0.0,
                report.firstLost.empty() ? "" : ", first: ", report.firstLost.c_str());
    std::printf("  home-screen rounds %llu, switch applies %llu, lock holders killed %llu\n",
                (unsigned long long)report.homeSteps, (unsigned long long)report.switchApplies,
                (unsigned long long)report.holdersKilled);
    std::printf("  longest pane write %.1f ms, home-screen step %.1f ms, switch apply %.1f ms\n",
                report.longestPaneWriteMicros / 1000.0, report.longestHomeStepMicros / 1000.0,
                report.longestSwitchApplyMicros / 1000.0);
    std::printf("  after a holder was killed the next writer %s\n",
                report.lockOutlivedNoHolder ? "took the lock and stored its change" : "did not get the lock");
    if (!report.error.empty()) std::printf("  error: %s\n", report.error.c_str());
    passed = report.passed() && report.writes == options.keys;
  } else {
    NotifyStressOptions options;
    options.device = device;
    options.cycles = number("cycles", options.cycles);
    options.rounds = static_cast<int>(number("rounds", options.rounds));
    options.posters = static_cast<int>(number("posters", options.posters));
    options.postsPerPoster = static_cast<int>(number("posts", options.postsPerPoster));
    options.observers = static_cast<int>(number("observers", options.observers));
    const auto report = orvessa::reliability::runNotifyStress(options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("notify: %.1f s\n", seconds);
    std::printf("  write-then-post cycles seen %llu of %llu, settings loads %llu, loads that missed a write %llu\n",
                (unsigned long long)report.cycles, (unsigned long long)options.cycles,
                (unsigned long long)report.loads, (unsigned long long)report.missedWrites);
    std::printf("  bursts answered by all %d observers and the home screen: %llu of %d (%llu posts, %llu observer runs)\n",
                options.observers, (unsigned long long)report.rounds, options.rounds, (unsigned long long)report.posts,
                (unsigned long long)report.observerRuns);
    std::printf("  lost runs %llu\n", (unsigned long long)report.lostRuns);
    if (!report.error.empty()) std::printf("  error: %s\n", report.error.c_str());
    passed = report.passed() && report.cycles == options.cycles && report.rounds == static_cast<uint64_t>(options.rounds);
  }
  std::printf("%s\n", passed ? "PASSED" : "FAILED");
  if (!temporary.empty()) {
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
  }
  return passed ? 0 : 1;
}
