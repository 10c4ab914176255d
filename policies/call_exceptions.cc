#include "policies/call_exceptions.h"

#include <algorithm>


namespace orvessa::policies {
namespace {

struct CallerMemory {
  RefusedCallers refused;
  bool lastLetThrough = false;
};

CallerMemory& memory() {
  static CallerMemory instance;
  return instance;
}

}  // namespace

bool RefusedCallers::letThroughAsRepeat(std::string_view caller, double now) {
  // Refusals out of the window are of no use; one from the future means the clock was set back,
  // and its age is unknown.
  std::erase_if(refused_, [now](const Refusal& r) { return r.at > now || now - r.at > kRepeatWindowSeconds; });
  if (caller.size() > kLongestRememberedCaller) return false;
  auto same = std::find_if(refused_.begin(), refused_.end(), [caller](const Refusal& r) { return r.caller == caller; });
  if (same != refused_.end()) {
    refused_.erase(same);
    return true;
  }
  if (refused_.size() >= kRememberedCallers) refused_.erase(refused_.begin());
  refused_.push_back({std::string(caller), now});
  return false;
}

bool callerPassesQuietMode(const settings::SettingsSnapshot& s, std::optional<std::string_view> caller, double now) {
  CallerMemory& m = memory();
  // Two unknown callers cannot be told apart: an unknown caller is neither allowed nor remembered.
  if (!caller || caller->empty())
    m.lastLetThrough = false;
  else if (s.allowedCallers.contains(*caller))
    m.lastLetThrough = true;
  else
    m.lastLetThrough = s.repeatedCalls && m.refused.letThroughAsRepeat(*caller, now);
  return m.lastLetThrough;
}

bool lastCallLetThrough() { return memory().lastLetThrough; }

void forgetCallersUnlessQuiet() {
  const settings::SettingsSnapshot& s = settings::snapshot();
  CallerMemory& m = memory();
  // Quiet mode's end, not call detection's: the phone app in front turns call detection off for a
  // while, and quiet mode goes on.
  if (!s.isOrvessaActive) m.lastLetThrough = false;
  if (!s.isOrvessaActive || !s.repeatedCalls) m.refused.clear();
}

const RefusedCallers& refusedCallers() { return memory().refused; }

}  // namespace orvessa::policies
