// What the simulated process asked of the platform, in order (preference calls, posts, file
// writes), for the device's record; and what its libraries offered for inspection.
#include <map>
#include <string>

#include "host/inspection.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/call_record.h"
#include "sim/platform/process/platform_events.h"

namespace sim {
namespace {

struct CallRecord {
  std::function<void(const std::string&)> watcher;
  int paused = 0;
  std::map<std::string, const void*, std::less<>> offered;
};

CallRecord& record() {
  static CallRecord state;
  return state;
}

}  // namespace

void watchPlatformCalls(std::function<void(const std::string&)> watcher) { record().watcher = std::move(watcher); }

UnrecordedCalls::UnrecordedCalls() { ++record().paused; }
UnrecordedCalls::~UnrecordedCalls() { --record().paused; }

const void* offered(std::string_view name) {
  auto found = record().offered.find(name);
  return found == record().offered.end() ? nullptr : found->second;
}

namespace internal {

bool recordingUnpaused() { return record().paused == 0; }

bool recordingPlatformCalls() { return (record().watcher && record().paused == 0) || watchingPlatformEvents(); }

void notePlatformCall(const std::string& call) {
  if (record().watcher && record().paused == 0) {
    record().watcher(call);  // the record tells the event watcher in turn
  } else if (watchingPlatformEvents() && !call.starts_with("posted ")) {  // a post is told with its number
    PlatformEvent event;
    event.kind = PlatformEvent::Kind::Call;
    event.text = call;
    tellPlatformEvent(event);
  }
}

void resetCallRecord() {
  record().watcher = nullptr;
  record().offered.clear();
}

}  // namespace internal
}  // namespace sim

void host::inspect::offer(std::string_view name, const void* object) {
  if (!sim::attached()) return;
  if (object)
    sim::record().offered.insert_or_assign(std::string(name), object);
  else if (auto found = sim::record().offered.find(name); found != sim::record().offered.end())
    sim::record().offered.erase(found);
}
