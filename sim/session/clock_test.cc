// One clock: the status bar, the lock screen, `show`, the storyboard and `expect clock` all show the
// device's wall clock (its date, its zone, the time advanced), which is the clock quiet hours go by.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "sim/language/script.h"
#include "sim/session/session.h"
#include "sim/views/phone_view.h"
#include "sim/views/text_report.h"

namespace {

// The last step's view, for drawing the storyboard's phone from it.
class LastView : public sim::cli::StepObserver {
 public:
  void stepDone(const sim::cli::StepOutcome& outcome) override {
    if (outcome.view) view = *outcome.view;
    if (outcome.error) errors += outcome.step.text + ": " + outcome.message + "\n";
  }
  std::optional<sim::cli::StepView> view;
  std::string errors;
};

// The line of the status bar the last `show` drew.
std::string lastStatusBar(const std::string& report) {
  const size_t bar = report.rfind("\n\u2502 ");
  if (bar == std::string::npos) return "";
  return report.substr(bar + 1, report.find('\n', bar + 1) - bar - 1);
}

TEST(OneClock, EveryPictureShowsTheWallClockQuietHoursGoBy) {
  struct Case {
    const char* setUp;    // the device, before `start`
    int quietStart;       // quiet hours from this minute of the day to 07:00
    const char* advance;  // after `start`; empty: none
    const char* clock;    // the status bar and the lock screen
    const char* date;     // `show`'s date line
    bool quiet;
  };
  const Case cases[] = {
      // No date set: Monday 09:41 in whatever zone the device has.
      {"", 1320, "", "9:41", "Mon 2027-01-04 09:41 UTC", false},
      {"device timezone Europe/Berlin", 1320, "", "9:41", "Mon 2027-01-04 09:41 CET", false},
      {"device timezone America/New_York", 1320, "", "9:41", "Mon 2027-01-04 09:41 EST", false},
      {"", 1320, "59s", "9:41", "Mon 2027-01-04 09:41 UTC", false},
      // Quiet hours from 22:00: a minute before the start, and a few minutes after it.
      {"device date 2027-01-04T21:50", 1320, "9m", "21:59", "Mon 2027-01-04 21:59 UTC", false},
      {"device date 2027-01-04T21:50", 1320, "15m", "22:05", "Mon 2027-01-04 22:05 UTC", true},
      {"device timezone Europe/Berlin\ndevice date 2027-01-04T21:50", 1320, "9m", "21:59", "Mon 2027-01-04 21:59 CET", false},
      {"device timezone Europe/Berlin\ndevice date 2027-01-04T21:50", 1320, "15m", "22:05", "Mon 2027-01-04 22:05 CET", true},
      {"device timezone America/New_York\ndevice date 2027-01-04T21:50", 1320, "15m", "22:05", "Mon 2027-01-04 22:05 EST", true},
      // The zone named after the date: the date is still the local time the user sees.
      {"device date 2027-01-04T21:50\ndevice timezone Europe/Berlin", 1320, "15m", "22:05", "Mon 2027-01-04 22:05 CET", true},
      // Past midnight, into the next day.
      {"device date 2027-01-04T23:50", 1320, "51m", "0:41", "Tue 2027-01-05 00:41 UTC", true},
      // Spring forward in Berlin: 02:00 CET is 03:00 CEST, so half an hour after 01:30 it is 03:00
      // and quiet hours from 03:00 begin.
      {"device timezone Europe/Berlin\ndevice date 2027-03-28T01:30", 180, "29m", "1:59", "Sun 2027-03-28 01:59 CET", false},
      {"device timezone Europe/Berlin\ndevice date 2027-03-28T01:30", 180, "30m", "3:00", "Sun 2027-03-28 03:00 CEST", true},
      // Fall back: 02:50 CEST, then a quarter of an hour later 02:05 CET, still before 03:00.
      {"device timezone Europe/Berlin\ndevice date 2027-10-31T02:50", 180, "15m", "2:05", "Sun 2027-10-31 02:05 CET", false},
  };
  for (const Case& c : cases) {
    const std::string where = std::string(c.setUp) + " / advance " + c.advance;
    std::string text = std::string(c.setUp) + "\nsettings quietHours=true quietHoursStart=" + std::to_string(c.quietStart) +
                       " quietHoursEnd=420\nstart\n";
    if (*c.advance) text += "advance " + std::string(c.advance) + "\n";
    text += "show\nexpect clock " + std::string(c.clock) + "\n";
    const sim::cli::Script script = sim::cli::parseScript(text, "clock.scn");
    ASSERT_TRUE(script.ok()) << text;

    std::ostringstream out, err;
    sim::cli::SessionOptions options;
    sim::cli::Session session(options);
    sim::cli::TextReport report(out, err, options.style, /*quiet=*/false);
    LastView last;
    session.addObserver(&report);
    session.addObserver(&last);
    session.runScript(script);
    ASSERT_EQ(last.errors, "") << where;
    EXPECT_EQ(session.expectationsFailed(), 0) << where << "\n" << err.str();

    // `show`: the status bar and the date line.
    const std::string shown = out.str();
    const std::string bar = lastStatusBar(shown);
    EXPECT_NE(bar.find(std::string(" ") + c.clock + " "), std::string::npos) << where << "\n" << bar;
    EXPECT_NE(shown.find(std::string("  date          ") + c.date + "\n"), std::string::npos) << where << "\n" << shown;
    // The storyboard's phone: its status bar and its lock screen (a phone starts locked).
    ASSERT_TRUE(last.view) << where;
    const std::string html = sim::cli::drawPhoneHtml(*last.view, false);
    EXPECT_NE(html.find(std::string("data-clock=\"") + c.clock + "\""), std::string::npos) << where;
    EXPECT_NE(html.find(std::string("<span class=\"sb-clock\">") + c.clock + "</span>"), std::string::npos) << where;
    EXPECT_NE(html.find(std::string("<div class=\"ls-time\">") + c.clock + "</div>"), std::string::npos) << where;
    // Quiet hours agree with the clock.
    EXPECT_EQ(session.phoneNow().quietMode, c.quiet) << where << " at " << c.clock;
  }
}

// A count-down's end is drawn on the same clock, in the device's zone, once time has passed too.
TEST(OneClock, CountDownEndsOnTheDevicesClock) {
  const sim::cli::Script script = sim::cli::parseScript(
      "device timezone Europe/Berlin\ndevice date 2027-01-04T23:00\nstart\nadvance 10m\nswitch alternate\ncountdown 1h30m\n",
      "clock.scn");
  ASSERT_TRUE(script.ok());
  sim::cli::Session session(sim::cli::SessionOptions{});
  LastView last;
  session.addObserver(&last);
  session.runScript(script);
  ASSERT_EQ(last.errors, "");
  ASSERT_TRUE(last.view);
  const std::string html = sim::cli::drawPhoneHtml(*last.view, false);
  EXPECT_NE(html.find("data-ends=\"0:40\""), std::string::npos) << html;
  EXPECT_NE(html.find("count-down ends <b>0:40</b>"), std::string::npos) << html;
}

// The advances add up to at most 36,500 days: the virtual clock stays finite and exact.
TEST(OneClock, TheVirtualClockGoesAtMost36500DaysFromItsStart) {
  struct Case {
    const char* steps;
    bool refused;
  };
  const Case cases[] = {
      {"advance 36500d\n", false},
      {"advance 36499d\nadvance 1d\n", false},
      {"advance 36499d\nadvance 1d1s\n", true},
      {"advance 36500d\nadvance 0.5\n", true},
  };
  for (const Case& c : cases) {
    const sim::cli::Script script = sim::cli::parseScript(std::string("start\n") + c.steps, "clock.scn");
    ASSERT_TRUE(script.ok()) << c.steps;
    sim::cli::Session session(sim::cli::SessionOptions{});
    LastView last;
    session.addObserver(&last);
    const sim::cli::StepResult result = session.runScript(script);
    EXPECT_EQ(result == sim::cli::StepResult::Error, c.refused) << c.steps << last.errors;
    if (c.refused) {
      EXPECT_NE(last.errors.find("at most 36500 days"), std::string::npos) << last.errors;
    }
    ASSERT_TRUE(last.view) << c.steps;
    EXPECT_LE(last.view->phone.clock, sim::cli::kLongestDuration) << c.steps;
  }
}

}  // namespace
