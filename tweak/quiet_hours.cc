#include "tweak/quiet_hours.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/calendar.h"
#include "host/runtime.h"
#include "host/springboard.h"
#include "host/timer.h"
#include "policies/quiet_mode_switch.h"
#include "settings/mode_schedules.h"
#include "settings/modes.h"
#include "settings/quiet_hours.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"

namespace orvessa::tweak {
namespace {

namespace key = settings::key;
using settings::Instant;

constexpr std::string_view kTargetClassName = "OrvessaQuietHours";
constexpr std::string_view kTimerServiceIdentifier = "org.tallowgate.orvessa.quiet-hours";
const host::rt::Message<void()> boundaryReached{"quietHoursBoundaryReached"};
decltype(host::sb::applicationSignificantTimeChange)::Impl savedSignificantTimeChange = nullptr;

// The schedules' times as this process last saw them, each with its mode.
struct ScheduleTimes {
  std::string mode;
  std::optional<int> start, end, days;
  bool operator==(const ScheduleTimes&) const = default;
};

std::vector<ScheduleTimes> timesOf(const std::vector<settings::ModeSchedule>& schedules) {
  std::vector<ScheduleTimes> times;
  for (const settings::ModeSchedule& each : schedules)
    times.push_back({std::string(each.mode), each.hours->start, each.hours->end, each.hours->days});
  return times;
}

struct QuietHoursState {
  host::rt::Object* target = nullptr;
  host::timer::Timer* timer = nullptr;
  std::optional<Instant> armedFor;  // the boundary the timer is armed for
  // The last boundary applied by this process: a write that did not reach the file must not make
  // the post that follows apply it again (and again).
  std::optional<Instant> applied;
  // Whether this process has looked at the schedule yet, and the times it found then (none: off).
  bool looked = false;
  std::optional<std::vector<ScheduleTimes>> known;
};

QuietHoursState& state() {
  static QuietHoursState instance;
  return instance;
}

void disarm() {
  QuietHoursState& s = state();
  host::timer::invalidate(s.timer);
  s.timer = nullptr;
  s.armedFor.reset();
}

void arm(std::optional<Instant> boundary) {
  disarm();
  QuietHoursState& s = state();
  if (!boundary || !s.target) return;
  const double seconds = std::max(0.0, *boundary - host::calendar::now());
  s.timer = host::timer::create(host::rt::getClass("PCSimpleTimer"), seconds, kTimerServiceIdentifier, s.target, boundaryReached);
  host::timer::scheduleInMainRunLoop(s.timer);
  if (s.timer) s.armedFor = boundary;
}

// Notes `boundary` as applied and, with a state, switches quiet mode to it as every switch of the
// home screen does (policies::kQuietHoursBoundary), naming the mode. A boundary that would change
// neither the mode nor call detection, in the file or the snapshot, only stamps the file and posts
// nothing: no reader of the mode has anything new to learn. The stamp is still written, so that a
// change by hand after it survives a relaunch.
void applyBoundary(Instant boundary, std::optional<settings::ScheduledState> wanted) {
  state().applied = boundary;
  settings::SettingsSnapshot& s = settings::snapshot();
  const auto stamp = [boundary](host::plist::Dictionary& file) {
    file.setInteger(key::quietHoursApplied, static_cast<int64_t>(boundary));
  };
  // Against the file as well as the snapshot: the file may have been changed without a post.
  const host::plist::Dictionary* file = settings::currentSettings();
  const auto differs = [&](std::string_view name, bool inSnapshot) {
    return inSnapshot != wanted->on || !file || !file->contains(name) || file->boolValue(name) != wanted->on;
  };
  const bool changes =
      wanted && (differs(key::isOrvessaActive, s.isOrvessaActive) ||
                (s.inCall && differs(key::inCallDetectEnabled, s.inCallDetectEnabled)) ||
                (wanted->on && (file ? settings::activeModeIn(*file) : std::string_view()) != wanted->mode));
  if (changes) {
    // Copied: the switch reloads the snapshot, which holds the name.
    const std::string mode(wanted->mode);
    policies::switchQuietMode(policies::kQuietHoursBoundary, wanted->on, stamp, mode);
  } else {
    settings::modifySettings(stamp);
  }
  settings::snapshot().quietHours.applied = boundary;
}

void boundaryFired(host::rt::Object*, host::rt::Selector) {
  QuietHoursState& s = state();
  const std::optional<Instant> boundary = s.armedFor;
  s.timer = nullptr;
  s.armedFor.reset();
  const settings::SettingsSnapshot& snap = settings::snapshot();
  const std::vector<settings::ModeSchedule> schedules = settings::activeSchedules(snap);
  if (!boundary || schedules.empty()) return;
  applyBoundary(*boundary, settings::stateAtBoundary(schedules, *boundary, snap.isOrvessaActive, snap.activeMode));
  // From the boundary itself, not from now: when the loop was busy past the next one too, that one
  // fires at once, in order, rather than being skipped. The schedules again: the switch may have
  // reloaded the snapshot they point into.
  arm(settings::nextBoundary(settings::activeSchedules(settings::snapshot()), *boundary));
}

// The timer was armed in seconds from the old wall clock: re-armed from the new one, and a boundary
// the jump passed is applied, late, as one missed.
void significantTimeChange(host::rt::Object* self, host::rt::Selector, host::rt::Object* application) {
  host::sb::applicationSignificantTimeChange.call(savedSignificantTimeChange, self, application);
  scheduleQuietHours();
}

}  // namespace

void hookSignificantTimeChange(host::rt::Class* springBoard) {
  host::sb::applicationSignificantTimeChange.hook(springBoard, &significantTimeChange, &savedSignificantTimeChange);
}

void installQuietHours() {
  QuietHoursState& s = state();
  s = QuietHoursState();
  host::rt::Class* cls = host::rt::defineClass(kTargetClassName, host::rt::getClass("NSObject"));
  if (cls) boundaryReached.add(cls, &boundaryFired);
  if (!cls) cls = host::rt::getClass(kTargetClassName);
  s.target = host::rt::createInstance(cls);
}

void scheduleQuietHours() {
  QuietHoursState& s = state();
  settings::SettingsSnapshot& snap = settings::snapshot();
  const std::vector<settings::ModeSchedule> schedules = settings::activeSchedules(snap);
  const std::optional<int64_t> appliedInFile = snap.quietHours.applied;
  const bool lookedBefore = std::exchange(s.looked, true);
  if (schedules.empty()) {
    disarm();
    s.applied.reset();
    s.known.reset();
    // Forgotten, so that turning the schedule on again later counts as new, not as boundaries missed.
    if (appliedInFile) {
      settings::modifySettings([](host::plist::Dictionary& file) { file.remove(key::quietHoursApplied); });
      // The snapshot forgets it too: the next look (a clock set, say) has nothing left to write.
      snap.quietHours.applied.reset();
    }
    return;
  }
  const auto knownBefore = std::exchange(s.known, timesOf(schedules));
  const Instant now = host::calendar::now();
  // The latest boundary stamped, by the file or by this process (a write may not have reached the
  // file). Switched on, or other times than this process last saw: a new schedule, which the
  // boundaries stamped for the old one say nothing about.
  constexpr Instant kNone = -std::numeric_limits<Instant>::infinity();
  const bool newSchedule = lookedBefore && knownBefore != s.known;
  const Instant stamp = newSchedule ? kNone
                                    : std::max(appliedInFile ? static_cast<Instant>(*appliedInFile) : kNone, s.applied.value_or(kNone));
  const std::optional<Instant> last = settings::lastBoundary(schedules, now);
  if (last && stamp < *last) {
    // A boundary missed (the home screen down, or no timer) is applied whole, whichever of the
    // launch and a change notification meets it first. A new schedule (nothing stamped) only turns
    // quiet mode on when now lies in a period: it never undoes a change by hand made before it.
    std::optional<settings::ScheduledState> wanted;
    if (stamp != kNone)
      wanted = settings::stateAtBoundary(schedules, *last, snap.isOrvessaActive, snap.activeMode);
    else if (const std::optional<std::string_view> mode = settings::scheduledMode(schedules, *last))
      wanted = settings::ScheduledState{true, *mode};
    applyBoundary(*last, wanted);
  }
  arm(settings::nextBoundary(settings::activeSchedules(settings::snapshot()), now));
}

}  // namespace orvessa::tweak
