// What the attached process asks of the platform, for the device's record, and what its libraries
// offered for inspection.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sim {

// What the attached process asks of the platform, one line per call, in order, to `watcher` until
// the process ends:
//   prefs.set any-host|current-host KEY true|false|nil   (nil: the key is to be removed)
//   prefs.synchronize any-host|current-host
//   posted NAME                                          (a name-only notification)
//   file.written SYSTEM-PATH                             (a property-list file replaced)
void watchPlatformCalls(std::function<void(const std::string&)> watcher);
// While one lives, the process's calls go unrecorded: a scenario's own hand on the files is not
// something the phone did.
class UnrecordedCalls {
 public:
  UnrecordedCalls();
  ~UnrecordedCalls();
  UnrecordedCalls(const UnrecordedCalls&) = delete;
  UnrecordedCalls& operator=(const UnrecordedCalls&) = delete;
};

// What a library of the attached process offered for inspection under `name`; null when nothing.
const void* offered(std::string_view name);

}  // namespace sim

// For the platform's own rooms.
namespace sim::internal {

// The process's calls of the platform, for the device's record: whether anyone records them now
// (so that callers build the line only then), and the line of one call.
bool recordingPlatformCalls();
void notePlatformCall(const std::string& call);
// Whether no UnrecordedCalls lives now.
bool recordingUnpaused();

void resetCallRecord();

}  // namespace sim::internal
