// Notifications under load across processes: write-then-post cycles answered by the tweak's
// settings load in the home-screen process, and bursts of posts from several processes at once
// that every observing process must answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvessa::reliability {

struct NotifyStressOptions {
  std::filesystem::path device;  // an existing simulated device
  uint64_t cycles = 10000;       // write-then-post cycles, one at a time
  int rounds = 50;               // bursts
  int posters = 4;               // processes posting at once in a burst
  int postsPerPoster = 1000;
  int observers = 4;             // observing processes besides the home screen
  int hangSeconds = 20;          // a wait this long for a run that never comes counts as a lost run
};

struct NotifyStressReport {
  uint64_t cycles = 0;        // cycles whose write the home screen's settings load saw
  uint64_t loads = 0;         // runs of the tweak's settings load during the cycles
  uint64_t missedWrites = 0;  // loads that ran after a post and did not see the write before it
  uint64_t rounds = 0;        // bursts after which every observer ran and saw the round's write
  uint64_t posts = 0;         // posts counted on the device during the bursts
  uint64_t lostRuns = 0;      // observers (the home screen among them) that never answered a burst
  uint64_t observerRuns = 0;  // runs of the observing processes during the bursts
  std::string error;

  bool passed() const { return error.empty() && missedWrites == 0 && lostRuns == 0; }
};

NotifyStressReport runNotifyStress(const NotifyStressOptions& options);

}  // namespace orvessa::reliability
