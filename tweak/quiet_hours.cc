#include "tweak/quiet_hours.h"

#include <algorithm>
#include <optional>

#include "host/calendar.h"
#include "host/notify.h"
#include "host/runtime.h"
#include "host/timer.h"
#include "indicator/indicator.h"
#include "indicator/item_bar.h"
#include "settings/change_signal.h"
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

struct QuietHoursState {
  host::rt::Object* target = nullptr;
  host::timer::Timer* timer = nullptr;
  std::optional<Instant> armedFor;  // the boundary the timer is armed for
  // The last boundary applied by this process: a write that did not reach the file must not make
  // the post that follows apply it again (and again).
  std::optional<Instant> applied;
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

// Notes `boundary` as applied and, with a mode, switches quiet mode as the switch does: the file,
// the snapshot at once (host calls before the post comes back see it), the indicator by its option.
void applyBoundary(Instant boundary, std::optional<bool> mode) {
  state().applied = boundary;
  settings::modifySettings([&](host::plist::Dictionary& file) {
    file.setInteger(key::quietHoursApplied, static_cast<int64_t>(boundary));
    if (mode) file.setBool(key::isOrvessaActive, *mode);
  });
  settings::SettingsSnapshot& s = settings::snapshot();
  if (mode) {
    s.isOrvessaActive = *mode;
    if (s.noIcon) {
      if (*mode) {
        indicator::show(orvessaItemBar, indicator::kQuietImage);
      } else {
        host::statusbar::setImageName(orvessaItemBar, indicator::kQuietImage);
        indicator::hide(orvessaItemBar);
      }
    }
  }
  s.quietHours.applied = boundary;
  settings::postSettingsChanged();
}

void boundaryFired(host::rt::Object*, host::rt::Selector) {
  QuietHoursState& s = state();
  const std::optional<Instant> boundary = s.armedFor;
  s.timer = nullptr;
  s.armedFor.reset();
  const settings::QuietHours& q = settings::snapshot().quietHours;
  if (!boundary || !q.active()) return;
  applyBoundary(*boundary, settings::inQuietPeriod(q, *boundary));
  // From the boundary itself, not from now: when the loop was busy past the next one too, that one
  // fires at once, in order, rather than being skipped.
  arm(settings::nextBoundary(q, *boundary));
}

void reconcile(bool atLaunch) {
  QuietHoursState& s = state();
  const settings::QuietHours& q = settings::snapshot().quietHours;
  if (!q.active()) {
    disarm();
    s.applied.reset();
    // Forgotten, so that turning the schedule on again later counts as new, not as boundaries missed.
    if (q.applied) settings::modifySettings([](host::plist::Dictionary& file) { file.remove(key::quietHoursApplied); });
    return;
  }
  const Instant now = host::calendar::now();
  std::optional<Instant> stamp = q.applied;
  if (s.applied && (!stamp || *stamp < *s.applied)) stamp = s.applied;
  const std::optional<Instant> last = settings::lastBoundary(q, now);
  if (last && (!stamp || *stamp < *last)) {
    const bool inPeriod = settings::inQuietPeriod(q, *last);
    // A boundary that came while the home screen was down is applied late, either way. A schedule
    // just switched on, or whose times changed, only turns quiet mode on when now lies in a period:
    // it never undoes a change by hand made before it existed.
    const std::optional<bool> mode = atLaunch && stamp ? std::optional<bool>(inPeriod)
                                     : inPeriod        ? std::optional<bool>(true)
                                                       : std::nullopt;
    applyBoundary(*last, mode);
  }
  arm(settings::nextBoundary(q, now));
}

void settingsChanged() { reconcile(false); }

}  // namespace

void installQuietHours() {
  QuietHoursState& s = state();
  s = QuietHoursState();
  host::rt::Class* cls = host::rt::defineClass(kTargetClassName, host::rt::getClass("NSObject"));
  if (cls) boundaryReached.add(cls, &boundaryFired);
  if (!cls) cls = host::rt::getClass(kTargetClassName);
  s.target = host::rt::createInstance(cls);
  // After the settings load, which observes the same notification and was registered first.
  host::notify::addObserver(settings::kChangeNotification, &settingsChanged);
}

void scheduleQuietHours() { reconcile(true); }

}  // namespace orvessa::tweak
