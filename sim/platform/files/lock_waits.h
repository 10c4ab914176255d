// This process's waits for the write locks of other processes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sim {

// This process's waits for write locks held by other processes, since it attached, for the tools
// (which say when they wrote without the lock) and the tests.
struct LockWaits {
  uint64_t waited = 0;       // locks found held and waited for
  uint64_t timedOut = 0;     // of those, waits that ran out of patience
  uint64_t notWaited = 0;    // locks found held when the turn's budget was spent: tried, not waited for
  uint64_t wentWithout = 0;  // writers that ended without the lock after one of those (tryNow never took it)
  uint64_t noLockFile = 0;   // writers whose lock file could not be made (a link or a folder there, no permission)
  std::string lastLock;      // the lock file (on this machine) of the last writer counted in either
};
LockWaits lockWaits();

// For tests: another writer acting between a writer's read and its write. `writer` runs (not
// within itself) each time a writer of this process is about to replace a file it holds or waited
// the lock of, just before its last try for the lock, with the file's system path. Empty: none.
void interleaveWriter(std::function<void(std::string_view systemPath)> writer);

}  // namespace sim

// For the platform's own rooms.
namespace sim::internal {

void resetLockWaits();  // the tally and the test's interleaved writer

}  // namespace sim::internal
