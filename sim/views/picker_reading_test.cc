// The count-down picker reads the same in the text report and on the pages: hours and minutes, as
// its wheels show them.
#include <gtest/gtest.h>

#include "sim/platform/services/alerts_on_screen.h"
#include "sim/views/phone_view.h"
#include "sim/views/render.h"

namespace {

TEST(CountDownPicker, TheReportAndThePagesReadTheSame) {
  const struct {
    double seconds;
    const char* reading;
  } cases[] = {{0, "0 h 0 min"}, {5400, "1 h 30 min"}, {59, "0 h 0 min"}, {7260, "2 h 1 min"}, {86399.6, "24 h 0 min"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    sim::cli::StepView view;
    view.phone.running = true;
    view.phone.alerts = {sim::AlertOnScreen{1, "Orvessa", "", {"Cancel", "Start"}, 0, c.seconds}};
    const std::string report = sim::cli::drawAlert(view.phone.alerts, sim::cli::Style{});
    const std::string page = sim::cli::drawPhoneHtml(view, /*live=*/false);
    EXPECT_NE(report.find(std::string("count-down  ") + c.reading + "\n"), std::string::npos) << report;
    EXPECT_NE(page.find(std::string("<span class=\"picker-value\">") + c.reading + "</span>"), std::string::npos) << page;
  }
}

}  // namespace
