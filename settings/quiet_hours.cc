#include "settings/quiet_hours.h"

#include <algorithm>
#include <cmath>

namespace orvessa::settings {
namespace {

using host::calendar::instantAt;
using host::calendar::localTime;

// A period that starts on every chosen day lasts at most a day and an hour, so the day before and
// a week and a day after cover every boundary near an instant, whichever single day is chosen.
constexpr int64_t kDaysBefore = 8;
constexpr int64_t kDaysAfter = 8;

std::optional<int> minuteValue(host::plist::ValueRef value) {
  const std::optional<int64_t> minute = value.integer();
  if (!minute || *minute < 0 || *minute >= kMinutesPerDay) return std::nullopt;
  return static_cast<int>(*minute);
}

struct Period {
  Instant start, end;
};

// The period that starts on local date `day`, when that day is chosen and the clock leaves it time.
std::optional<Period> periodOn(const QuietHours& q, int64_t day) {
  if (!(*q.days & (1 << host::calendar::weekdayOf(day)))) return std::nullopt;
  const Period period{instantAt(day, *q.start), instantAt(*q.end > *q.start ? day : day + 1, *q.end)};
  if (!(period.end > period.start)) return std::nullopt;
  return period;
}

// Every period's boundaries around `at`, to `visit(boundary, isEnd)`.
template <typename Visit>
void eachBoundary(const QuietHours& q, Instant at, Visit visit) {
  const int64_t today = localTime(at).day;
  for (int64_t day = today - kDaysBefore; day <= today + kDaysAfter; ++day) {
    if (const std::optional<Period> period = periodOn(q, day)) {
      visit(period->start, false);
      visit(period->end, true);
    }
  }
}

}  // namespace

bool QuietHours::active() const { return on && start && end && *start != *end && days && *days != 0; }

bool QuietHours::take(std::string_view name, host::plist::ValueRef value) {
  static constexpr std::string_view kKeys[] = {key::quietHours, key::quietHoursStart, key::quietHoursEnd,
                                               key::quietHoursDays, key::quietHoursApplied};
  if (!name.starts_with(key::quietHours)) return false;  // most keys: one comparison
  const auto found = std::find(std::begin(kKeys), std::end(kKeys), name);
  if (found == std::end(kKeys)) return false;
  const int which = static_cast<int>(found - std::begin(kKeys));
  if (taken_ & (1u << which)) return true;
  taken_ |= static_cast<uint8_t>(1u << which);
  switch (which) {
    case 0:
      on = value.boolValue();
      break;
    case 1:
      start = minuteValue(value);
      break;
    case 2:
      end = minuteValue(value);
      break;
    case 3: {
      const std::optional<int64_t> mask = value.integer();
      days = mask && *mask >= 0 && *mask <= kEveryDay ? std::optional<int>(static_cast<int>(*mask)) : std::nullopt;
      break;
    }
    default:
      applied = value.integer();
  }
  return true;
}

QuietHours readQuietHours(const host::plist::Dictionary& settings) {
  QuietHours q;
  settings.forEach([&q](std::string_view name, host::plist::ValueRef value) { q.take(name, value); });
  return q;
}

bool inQuietPeriod(const QuietHours& q, Instant at) {
  if (!q.active() || !std::isfinite(at)) return false;
  const int64_t today = localTime(at).day;
  for (int64_t day : {today - 1, today}) {
    const std::optional<Period> period = periodOn(q, day);
    if (period && period->start <= at && at < period->end) return true;
  }
  return false;
}

std::optional<Instant> nextBoundary(const QuietHours& q, Instant after) {
  if (!q.active() || !std::isfinite(after)) return std::nullopt;
  std::optional<Instant> next;
  eachBoundary(q, after, [&](Instant boundary, bool) {
    if (boundary > after && (!next || boundary < *next)) next = boundary;
  });
  return next;
}

std::optional<Instant> lastBoundary(const QuietHours& q, Instant at) {
  if (!q.active() || !std::isfinite(at)) return std::nullopt;
  std::optional<Instant> last;
  eachBoundary(q, at, [&](Instant boundary, bool) {
    if (boundary <= at && (!last || boundary > *last)) last = boundary;
  });
  return last;
}

std::optional<Instant> nextPeriodEnd(const QuietHours& q, Instant after) {
  if (!q.active() || !std::isfinite(after)) return std::nullopt;
  std::optional<Instant> next;
  eachBoundary(q, after, [&](Instant boundary, bool isEnd) {
    if (isEnd && boundary > after && (!next || boundary < *next)) next = boundary;
  });
  return next;
}

Instant nextOccurrence(Instant after, int minuteOfDay) {
  const int64_t today = localTime(after).day;
  // The time may have passed today, or be skipped into tomorrow's gap: two days on always hold it.
  for (int64_t day = today; day <= today + 2; ++day)
    if (const Instant at = instantAt(day, minuteOfDay); at > after) return at;
  return instantAt(today + 3, minuteOfDay);
}

}  // namespace orvessa::settings
