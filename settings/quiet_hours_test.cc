// The schedule's boundaries in the device's calendar, and the values that leave it off.
#include "settings/quiet_hours.h"

#include <gtest/gtest.h>

#include "settings/settings_file.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/device_config.h"
#include "sim/platform/services/device_clock.h"
#include "tests/fixture.h"

namespace {

using orvessa::settings::QuietHours;

class QuietHoursTest : public testing_support::DeviceTest {
 protected:
  void onDevice(const std::string& zone) {
    sim::DeviceConfig config;
    config.timeZone = zone;
    freshDevice(config);
    sim::attachProcess(root_, "QuietHoursTest");
    zone_ = zone;
  }
  double at(const std::string& local) {
    std::string problem;
    const std::optional<int64_t> instant = sim::localDateInstant(local, zone_, &problem);
    EXPECT_TRUE(instant) << problem;
    return instant ? static_cast<double>(*instant) : 0;
  }
  std::string shown(std::optional<double> instant) { return instant ? sim::localDateText(*instant, zone_) : "none"; }

  std::string zone_;
};

QuietHours schedule(int start, int end, int days = orvessa::settings::kEveryDay) {
  QuietHours q;
  q.on = true;
  q.start = start;
  q.end = end;
  q.days = days;
  return q;
}

TEST_F(QuietHoursTest, NextBoundaryIsTheLocalTimeChosenOnTheChosenDays) {
  struct Case {
    const char* zone;
    int start, end, days;
    const char* after;     // local time
    const char* expected;  // as the device shows it
  } cases[] = {
      // Across midnight, every day: the start, then (strictly after it) the next morning's end.
      {"UTC", 1320, 420, 127, "2027-01-04T21:00", "Mon 2027-01-04 22:00 UTC"},
      {"UTC", 1320, 420, 127, "2027-01-04T22:00", "Tue 2027-01-05 07:00 UTC"},
      // Within a day.
      {"UTC", 540, 1020, 127, "2027-01-04T12:00", "Mon 2027-01-04 17:00 UTC"},
      // Mondays only (bit 1): Monday night's period ends on Tuesday; the next starts a week on.
      {"UTC", 1320, 420, 2, "2027-01-05T06:00", "Tue 2027-01-05 07:00 UTC"},
      {"UTC", 1320, 420, 2, "2027-01-05T08:00", "Mon 2027-01-11 22:00 UTC"},
      // Saturdays only (bit 6), asked on the Sunday morning its period runs into.
      {"UTC", 1380, 60, 64, "2027-01-10T00:30", "Sun 2027-01-10 01:00 UTC"},
      // Spring forward in Berlin: 02:30 is skipped, so the start is the first moment after the gap.
      {"Europe/Berlin", 150, 420, 127, "2027-03-28T01:00", "Sun 2027-03-28 03:00 CEST"},
      {"Europe/Berlin", 150, 420, 127, "2027-03-28T03:00", "Sun 2027-03-28 07:00 CEST"},
      // A period wholly inside the gap leaves no time at all: none that day.
      {"Europe/Berlin", 135, 165, 127, "2027-03-28T01:00", "Mon 2027-03-29 02:15 CEST"},
      // Fall back: 02:30 comes twice; the start is the first, and the second starts nothing.
      {"Europe/Berlin", 150, 420, 127, "2027-10-31T01:30", "Sun 2027-10-31 02:30 CEST"},
      {"Europe/Berlin", 150, 420, 127, "2027-10-31T02:30", "Sun 2027-10-31 07:00 CET"},
      // An end in the repeated hour is its first occurrence too.
      {"Europe/Berlin", 60, 150, 127, "2027-10-31T01:30", "Sun 2027-10-31 02:30 CEST"},
      // A zone that goes back in spring (Sydney, 2027-04-04: 03:00 AEDT becomes 02:00 AEST).
      {"Australia/Sydney", 1320, 150, 127, "2027-04-03T23:00", "Sun 2027-04-04 02:30 AEDT"},
  };
  for (const Case& c : cases) {
    onDevice(c.zone);
    EXPECT_EQ(shown(orvessa::settings::nextBoundary(schedule(c.start, c.end, c.days), at(c.after))), c.expected)
        << c.zone << " " << c.start << "-" << c.end << " days " << c.days << " after " << c.after;
  }
}

TEST_F(QuietHoursTest, PeriodsAndTheLastBoundaryAroundMidnight) {
  onDevice("UTC");
  const QuietHours q = schedule(1320, 420, 2);  // Monday nights
  struct Case {
    const char* at;
    bool inPeriod;
    const char* last;
    const char* nextEnd;
  } cases[] = {
      {"2027-01-04T21:59", false, "Tue 2026-12-29 07:00 UTC", "Tue 2027-01-05 07:00 UTC"},
      {"2027-01-04T22:00", true, "Mon 2027-01-04 22:00 UTC", "Tue 2027-01-05 07:00 UTC"},
      {"2027-01-05T03:00", true, "Mon 2027-01-04 22:00 UTC", "Tue 2027-01-05 07:00 UTC"},
      {"2027-01-05T07:00", false, "Tue 2027-01-05 07:00 UTC", "Tue 2027-01-12 07:00 UTC"},
      {"2027-01-05T23:00", false, "Tue 2027-01-05 07:00 UTC", "Tue 2027-01-12 07:00 UTC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvessa::settings::inQuietPeriod(q, at(c.at)), c.inPeriod) << c.at;
    EXPECT_EQ(shown(orvessa::settings::lastBoundary(q, at(c.at))), c.last) << c.at;
    EXPECT_EQ(shown(orvessa::settings::nextPeriodEnd(q, at(c.at))), c.nextEnd) << c.at;
  }
}

TEST_F(QuietHoursTest, NextOccurrenceOfATimeOfDay) {
  onDevice("Europe/Berlin");
  EXPECT_EQ(shown(orvessa::settings::nextOccurrence(at("2027-03-28T01:00"), 150)), "Sun 2027-03-28 03:00 CEST");
  EXPECT_EQ(shown(orvessa::settings::nextOccurrence(at("2027-03-28T03:00"), 150)), "Mon 2027-03-29 02:30 CEST");
  EXPECT_EQ(shown(orvessa::settings::nextOccurrence(at("2027-10-31T02:30"), 150)), "Mon 2027-11-01 02:30 CET");
}

// What the settings pane might leave in the file: anything but integers in range makes no schedule.
TEST_F(QuietHoursTest, OddValuesLeaveTheScheduleOff) {
  onDevice("UTC");
  const std::string times = "<key>quietHoursStart</key><integer>1320</integer><key>quietHoursEnd</key><integer>420</integer>";
  const std::string on = "<key>quietHours</key><true/>";
  struct Case {
    std::string entries;
    bool active;
  } cases[] = {
      {on + times, true},  // no days key: every day
      {times, false},      // not switched on
      {"<key>quietHours</key><false/>" + times, false},
      {on + "<key>quietHoursStart</key><integer>-1</integer><key>quietHoursEnd</key><integer>420</integer>", false},
      {on + "<key>quietHoursStart</key><integer>1440</integer><key>quietHoursEnd</key><integer>420</integer>", false},
      {on + "<key>quietHoursStart</key><string>1320</string><key>quietHoursEnd</key><integer>420</integer>", false},
      {on + "<key>quietHoursStart</key><real>1320.5</real><key>quietHoursEnd</key><integer>420</integer>", false},
      // A whole real is its integer, as some writers store every number.
      {on + "<key>quietHoursStart</key><real>1320.0</real><key>quietHoursEnd</key><real>420</real>", true},
      {on + times + "<key>quietHoursDays</key><real>65.0</real>", true},
      {on + "<key>quietHoursStart</key><real>-0.5</real><key>quietHoursEnd</key><integer>420</integer>", false},
      {on + "<key>quietHoursStart</key><real>1e300</real><key>quietHoursEnd</key><integer>420</integer>", false},
      {on + "<key>quietHoursStart</key><real>nan</real><key>quietHoursEnd</key><integer>420</integer>", false},
      {on + "<key>quietHoursStart</key><true/><key>quietHoursEnd</key><integer>420</integer>", false},
      {on + "<key>quietHoursStart</key><integer>99999999999999</integer><key>quietHoursEnd</key><integer>420</integer>", false},
      {on + "<key>quietHoursEnd</key><integer>420</integer>", false},  // no start
      {on + "<key>quietHoursStart</key><integer>420</integer><key>quietHoursEnd</key><integer>420</integer>", false},
      {on + times + "<key>quietHoursDays</key><integer>0</integer>", false},
      {on + times + "<key>quietHoursDays</key><integer>128</integer>", false},
      {on + times + "<key>quietHoursDays</key><integer>-2</integer>", false},
      {on + times + "<key>quietHoursDays</key><array><integer>1</integer></array>", false},
      {on + times + "<key>quietHoursDays</key><integer>65</integer>", true},
  };
  for (const Case& c : cases) {
    writeSettings(c.entries);
    const std::optional<host::plist::Dictionary> file = host::plist::readDictionary(orvessa::settings::kSettingsPath);
    ASSERT_TRUE(file) << c.entries;
    const QuietHours q = orvessa::settings::readQuietHours(*file);
    EXPECT_EQ(q.active(), c.active) << c.entries;
    EXPECT_EQ(orvessa::settings::nextBoundary(q, at("2027-01-04T12:00")).has_value(), c.active) << c.entries;
  }
  writeSettings(on + "<key>quietHoursStart</key><real>1320.0</real><key>quietHoursEnd</key><integer>420</integer>");
  const QuietHours whole = orvessa::settings::readQuietHours(*host::plist::readDictionary(orvessa::settings::kSettingsPath));
  EXPECT_EQ(shown(orvessa::settings::nextBoundary(whole, at("2027-01-04T12:00"))), "Mon 2027-01-04 22:00 UTC");
}

// Midnight is minute 0: a period may start or end there like at any other minute. And the every-day
// mask written out is the absent key: the same boundaries, in the same places.
TEST_F(QuietHoursTest, MidnightAndTheEveryDayMaskWrittenOut) {
  onDevice("UTC");
  const std::string on = "<key>quietHours</key><true/>";
  auto minutes = [](int start, int end) {
    return "<key>quietHoursStart</key><integer>" + std::to_string(start) + "</integer><key>quietHoursEnd</key><integer>" +
           std::to_string(end) + "</integer>";
  };
  struct Case {
    int start, end;
    const char* days;     // the quietHoursDays entry, or null for none
    const char* after;    // local time
    const char* next;     // the next boundary, as the device shows it
    const char* inPeriod;  // a local time inside a period
  } cases[] = {
      {0, 420, nullptr, "2027-01-04T12:00", "Tue 2027-01-05 00:00 UTC", "2027-01-05T03:00"},
      {0, 420, "127", "2027-01-04T12:00", "Tue 2027-01-05 00:00 UTC", "2027-01-05T03:00"},
      {0, 420, nullptr, "2027-01-05T00:00", "Tue 2027-01-05 07:00 UTC", "2027-01-05T00:00"},
      {1320, 0, nullptr, "2027-01-04T23:00", "Tue 2027-01-05 00:00 UTC", "2027-01-04T23:59"},
      {1320, 0, "127", "2027-01-04T23:00", "Tue 2027-01-05 00:00 UTC", "2027-01-04T23:59"},
      {1320, 0, "127", "2027-01-05T00:00", "Tue 2027-01-05 22:00 UTC", "2027-01-05T22:00"},
      {1320, 420, "127", "2027-01-04T12:00", "Mon 2027-01-04 22:00 UTC", "2027-01-05T06:59"},
  };
  for (const Case& c : cases) {
    const std::string days = c.days ? std::string("<key>quietHoursDays</key><integer>") + c.days + "</integer>" : "";
    SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end) + " days " + (c.days ? c.days : "absent"));
    writeSettings(on + minutes(c.start, c.end) + days);
    const QuietHours q = orvessa::settings::readQuietHours(*host::plist::readDictionary(orvessa::settings::kSettingsPath));
    EXPECT_TRUE(q.active());
    EXPECT_EQ(shown(orvessa::settings::nextBoundary(q, at(c.after))), c.next) << "after " << c.after;
    EXPECT_TRUE(orvessa::settings::inQuietPeriod(q, at(c.inPeriod))) << c.inPeriod;
    // Written out or absent, every day: the same schedule.
    writeSettings(on + minutes(c.start, c.end));
    const QuietHours absent = orvessa::settings::readQuietHours(*host::plist::readDictionary(orvessa::settings::kSettingsPath));
    EXPECT_EQ(shown(orvessa::settings::nextBoundary(absent, at(c.after))), c.next);
    EXPECT_EQ(shown(orvessa::settings::lastBoundary(absent, at(c.after))), shown(orvessa::settings::lastBoundary(q, at(c.after))));
  }
}

}  // namespace
