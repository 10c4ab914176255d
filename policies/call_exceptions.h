// Who may still ring while quiet mode keeps calls away: the callers the user allowed, and, with the
// repeated-calls option, a caller who tries again soon after a refused call. Only quiet mode's
// reason gives way to them; in-app mode and playback keep every call away.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/snapshot.h"

namespace orvessa::policies {

// A caller's second call within this many seconds of a refused one is let through.
inline constexpr double kRepeatWindowSeconds = 180;
// Refused callers remembered at once. Callers come from outside: a flood of strangers must not
// grow the memory, so when it is full the oldest refusal gives way.
inline constexpr size_t kRememberedCallers = 16;
// A longer identifier is never remembered (and so never passes as a repeat): a phone number or a
// call address is far shorter, and the memory stays a few kilobytes whatever the network sends.
inline constexpr size_t kLongestRememberedCaller = 256;

// The callers that quiet mode refused lately, each with the time of its refusal.
class RefusedCallers {
 public:
  // A call from `caller` at `now` that quiet mode would refuse. True when the same caller was
  // refused at most kRepeatWindowSeconds before: the call is let through and the refusal forgotten,
  // so a third call is refused again. False otherwise, and the refusal is remembered.
  bool letThroughAsRepeat(std::string_view caller, double now);
  void clear() { refused_.clear(); }
  size_t size() const { return refused_.size(); }

 private:
  struct Refusal {
    std::string caller;
    double at;
  };
  std::vector<Refusal> refused_;  // oldest first
};

// Whether any caller can pass quiet mode: an allowed caller listed, or the repeated-calls option on.
// With neither, a call is refused without its caller being asked for.
inline bool callerExceptionsOn(const settings::SettingsSnapshot& s) { return s.repeatedCalls || !s.allowedCallers.empty(); }

// A call from `caller` (none, or empty: an unknown caller, who never passes) that quiet mode alone
// would refuse: whether it passes, as an allowed caller or as a repeat. Remembers the outcome for
// the in-call screen (lastCallLetThrough).
bool callerPassesQuietMode(const settings::SettingsSnapshot& s, std::optional<std::string_view> caller, double now);

// Whether the last call judged by its caller was let through: the in-call screen, which knows no
// caller, shows for it or not. False when none was, and after quiet mode ends.
bool lastCallLetThrough();

// Forgets the refused callers (unless quiet mode is still on with the repeated-calls option) and the
// last call's outcome (unless quiet mode is still on). Run wherever quiet mode may end: a settings
// load and every switch of quiet mode in the home screen.
void forgetCallersUnlessQuiet();

// The process's memory of refused callers, for inspection and tests.
const RefusedCallers& refusedCallers();

}  // namespace orvessa::policies
