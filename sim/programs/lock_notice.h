// What a tool says when it wrote a file without that file's write lock: another process held the
// lock past the tool's patience (a stopped settings app, a process in a debugger), and the tool went
// on rather than hang. The write itself was checked against the file it read, so it undid nothing
// it could see; the user learns that a process of the device is stuck holding the lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "host/file_lock.h"
#include "sim/platform/files/lock_waits.h"

namespace sim::cli {

// The line to print on standard error, when a writer of this process went on without its lock
// since `before` was taken from sim::lockWaits() (another process held it too long, or its lock file
// could not be made); nothing when every writer held its lock.
inline std::optional<std::string> wroteWithoutLock(const sim::LockWaits& before) {
  const sim::LockWaits now = sim::lockWaits();
  if (now.noLockFile != before.noLockFile && now.wentWithout == before.wentWithout)
    return "written without the lock: " + now.lastLock + " cannot be made (a link or a folder stands there, or no permission)";
  if (now.wentWithout == before.wentWithout) return std::nullopt;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(host::files::kLongestLockWait).count();
  return "written without the lock: another process has held " + now.lastLock + " for over " + std::to_string(seconds) +
         " s (a stopped process?)";
}

}  // namespace sim::cli
