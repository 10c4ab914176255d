// Lost updates between the settings file's writers: the settings pane, the home screen with the
// tweak and the switch plug-in, each a process of its own, all read-modify-write the file at once,
// while writers holding the file's write lock are killed. Every key the pane stored must still be
// in the file at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvessa::reliability {

struct ConcurrentStressOptions {
  std::filesystem::path device;   // an existing simulated device
  uint64_t keys = 10000;          // "stress:<n>" keys the pane sets, one write each
  unsigned panePauseMicros = 200;     // the pane pauses [0, twice this] between its writes
  unsigned othersPauseMicros = 20000;  // the home screen between rounds, the switch between requests
  // A killable writer holds the lock [0, twice this] before it is killed; the next one starts
  // [0, twenty times this] later.
  unsigned killPauseMicros = 5000;
  int hangSeconds = 20;           // no progress for this long ends the run as hung
  // A folder stands where the lock file goes, so that no writer can take the lock and each goes
  // on without it, as after the lock's longest wait; the folder is gone before the killed-holder
  // check.
  bool withoutLock = false;
  uint64_t seed = 1;
};

struct ConcurrentStressReport {
  uint64_t writes = 0;         // the pane's writes that the settings rules reported stored
  uint64_t failedWrites = 0;   // the pane's writes reported not stored
  uint64_t lostKeys = 0;       // keys of stored writes missing from the file at the end
  std::string firstLost;       // the first of them
  std::string firstFailure;    // the reason given for the first write not stored
  uint64_t homeSteps = 0;      // the home screen's rounds: toggle, bulletins, front app, centre
  uint64_t switchApplies = 0;  // on and off requests the switch plug-in made
  uint64_t holdersKilled = 0;  // writers killed with SIGKILL while holding the lock
  // The longest single write of the pane, step of the home screen (a toggle, a bulletin, a front
  // app, the centre opening) and switch request: the lock's waits are inside them.
  uint64_t longestPaneWriteMicros = 0;
  uint64_t longestHomeStepMicros = 0;
  uint64_t longestSwitchApplyMicros = 0;
  // After a process holding the lock was killed, another took the lock and stored its change.
  bool lockOutlivedNoHolder = false;
  std::string error;           // the run itself could not be made, or hung

  bool passed() const { return error.empty() && lostKeys == 0 && failedWrites == 0 && lockOutlivedNoHolder; }
};

ConcurrentStressReport runConcurrentStress(const ConcurrentStressOptions& options);

// Kills a process that holds the settings file's write lock, then has another process take the
// lock and store a change. True when that process held the lock and its change was stored; false
// with `error` set otherwise, or when it did not finish within `hangSeconds`.
bool killedLockHolderReleases(const std::filesystem::path& device, int hangSeconds, std::string& error);

}  // namespace orvessa::reliability
