// orvessa-stress: the long reliability runs on a simulated device of their own.
//
//   orvessa-stress writers|notify|concurrent-writers [OPTIONS]   (--help lists them with defaults)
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

#include <CLI/CLI.hpp>

#include "reliability/concurrent_stress.h"
#include "reliability/notify_stress.h"
#include "reliability/writer_stress.h"
#include "sim/platform/lifecycle/device_setup.h"

namespace {

namespace fs = std::filesystem;
using orvessa::reliability::ConcurrentStressOptions;
using orvessa::reliability::NotifyStressOptions;
using orvessa::reliability::WriterStressOptions;

}  // namespace

// Parses one subcommand, makes or reuses a device, runs the matching stress run, prints its
// figures and removes any temporary folder. It exits with 0 when the run passed, 1 when it failed
// or no temporary folder could be made, and 2 on a parse error.
int main(int argc, char** argv) {
  WriterStressOptions writer;
  NotifyStressOptions notify;
  ConcurrentStressOptions concurrent;
  std::string deviceGiven;
  // The second constructor argument sets the program name used in help output.
  CLI::App app{"orvessa-stress: the long reliability runs (docs/RELIABILITY.md), on a simulated device of their own.\n"
               "Prints the figures and exits 0 when every check held.\n",
               "orvessa-stress"};
  // Requires exactly one subcommand, which is why get_subcommands().front() below always has an
  // element.
  app.require_subcommand(1);
  // The option is declared on the top-level app; the fallthrough below lets it also be given after
  // the subcommand name.
  app.add_option("--device", deviceGiven, "run on the device in DIR (default: a temporary one, removed afterwards)")->type_name("DIR");
  // Used for counts that must be at least one; readers and rounds get their own range starting at
  // 0.
  const auto positive = CLI::Range(1, 1000000);
  CLI::App* writers = app.add_subcommand("writers", "writers killed mid-write while readers check every read");
  writers->add_option("--writers", writer.writers, "writer processes")->check(positive)->capture_default_str();
  // A value of 0 passes parsing, but runWriterStress then returns an error report without running.
  writers->add_option("--readers", writer.readers, "reader processes")->check(CLI::Range(0, 1000000))->capture_default_str();
  // These have no range check; capture_default_str shows each field's default in --help.
  writers->add_option("--rewrites", writer.rewrites, "rewrites to reach")->capture_default_str();
  writers->add_option("--reads", writer.reads, "checked reads to reach")->capture_default_str();
  writers->add_option("--payload", writer.payloadKeys, "keys in each written file")->capture_default_str();
  writers->add_option("--pause-us", writer.killPauseMicros, "longest pause before a writer is killed")->capture_default_str();
  writers->add_option("--seed", writer.seed, "random seed")->capture_default_str();
  CLI::App* notifications = app.add_subcommand("notify", "write-then-post cycles, then bursts of posts from several processes");
  notifications->add_option("--cycles", notify.cycles, "write-then-post cycles")->capture_default_str();
  // With 0 rounds the burst phase runs no rounds, and rounds equal to 0 still meets the pass
  // condition.
  notifications->add_option("--rounds", notify.rounds, "bursts")->check(CLI::Range(0, 1000000))->capture_default_str();
  notifications->add_option("--posters", notify.posters, "posting processes per burst")->check(positive)->capture_default_str();
  notifications->add_option("--posts", notify.postsPerPoster, "posts per poster")->check(positive)->capture_default_str();
  // Parsing accepts up to 1000000, but runNotifyStress returns an error for more than 64
  // observers.
  notifications->add_option("--observers", notify.observers, "observing processes")->check(positive)->capture_default_str();
  CLI::App* everyWriter = app.add_subcommand("concurrent-writers", "the pane, the home screen and the switch write at once");
  everyWriter->add_option("--keys", concurrent.keys, "keys the pane writes")->capture_default_str();
  everyWriter->add_option("--pause-us", concurrent.panePauseMicros, "the pane's pause between writes")->capture_default_str();
  everyWriter->add_option("--others-pause-us", concurrent.othersPauseMicros, "the others' pause")->capture_default_str();
  everyWriter->add_option("--kill-pause-us", concurrent.killPauseMicros, "pause before a lock holder is killed")->capture_default_str();
  everyWriter->add_option("--seed", concurrent.seed, "random seed")->capture_default_str();
  everyWriter->add_flag("--without-lock", concurrent.withoutLock,
                        "no writer can take the lock (a folder stands in its place), as after its longest wait");
  // Options unknown to a subcommand are passed up to the app, so --device works on either side of
  // the mode name.
  for (CLI::App* command : {writers, notifications, everyWriter}) command->fallthrough();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    std::cerr << "orvessa-stress: " << error.what() << " (see orvessa-stress --help)\n";
    return 2;
  }
  // Exactly one subcommand was parsed, so its name alone picks the branch below.
  const std::string mode = app.get_subcommands().front()->get_name();

  fs::path temporary;
  fs::path device;
  if (!deviceGiven.empty()) {
    device = deviceGiven;
  } else {
    // mkdtemp rewrites the six X characters in place, which needs the writable buffer from data().
    std::string pattern = (fs::temp_directory_path() / "orvessa-stress-XXXXXX").string();
    // When no folder can be made, it exits with 1 without printing anything.
    if (!::mkdtemp(pattern.data())) return 1;
    temporary = pattern;
    // The device is a subfolder of the temporary one, so removing the temporary folder also
    // removes the device.
    device = temporary / "device";
  }
  sim::createDevice(device, {});

  // The timer starts after device creation, so the printed seconds cover only the run.
  const auto start = std::chrono::steady_clock::now();
  bool passed = false;
  if (mode == "writers") {
    // The option structs were filled by parsing; only the device path is added here.
    WriterStressOptions& options = writer;
    options.device = device;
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
    // The run loop stops early at the first fault, so this also checks that both requested targets
    // were reached, not just that nothing failed.
    passed = report.passed() && report.rewrites >= options.rewrites && report.reads >= options.reads;
  } else if (mode == "concurrent-writers") {
    ConcurrentStressOptions& options = concurrent;
    options.device = device;
    const auto report = orvessa::reliability::runConcurrentStress(options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("concurrent-writers: the pane, the home screen and the switch at once, %.1f s\n", seconds);
    std::printf("  pane writes stored %llu of %llu, not stored %llu%s%s\n", (unsigned long long)report.writes,
                (unsigned long long)options.keys, (unsigned long long)report.failedWrites,
                report.firstFailure.empty() ? "" : ", first: ", report.firstFailure.c_str());
    // This guards the percentage against division by zero when no write was stored.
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
    // Every requested key must have been stored, besides report.passed().
    passed = report.passed() && report.writes == options.keys;
  } else {
    NotifyStressOptions& options = notify;
    options.device = device;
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
    // Rounds is an int and the report counts uint64_t, hence the cast; with 2 of 50 rounds
    // answered, the run fails even with no lost runs.
    passed = report.passed() && report.cycles == options.cycles && report.rounds == static_cast<uint64_t>(options.rounds);
  }
  // This is printed before cleanup, so the verdict appears even if removing the folder fails.
  std::printf("%s\n", passed ? "PASSED" : "FAILED");
  if (!temporary.empty()) {
    // The error_code form keeps remove_all from throwing, so a leftover folder never changes the
    // exit status.
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
  }
  return passed ? 0 : 1;
}
