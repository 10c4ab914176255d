// Quiet-hours boundaries that came while the home screen was down, met at launch or first by a
// change notification that arrives before the launch: either way the boundary is applied whole
// (mode, call detection, icon), and the launch shows the icon by the mode it left.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/notify.h"
#include "settings/change_signal.h"
#include "settings/snapshot.h"
#include "sim/platform/process/device_config.h"
#include "sim/platform/services/device_clock.h"
#include "sim/platform/services/status_bar_view.h"
#include "tests/fixture.h"

namespace {

class LateBoundaryTest : public testing_support::DeviceTest {};

std::string boolEntry(const char* key, bool value) {
  return std::string("<key>") + key + "</key>" + (value ? "<true/>" : "<false/>");
}

TEST_F(LateBoundaryTest, AppliedWholeWhoeverMeetsItFirst) {
  struct Case {
    const char* now;      // the device's local time (UTC) at launch
    int64_t lastApplied;  // the boundary the file says was applied last
    bool quietAfter;      // the state of the boundary missed since
  };
  const Case boundaries[] = {
      {"2027-01-04T22:30", 1'799'046'000, true},   // Monday 22:00 missed, 07:00 applied
      {"2027-01-05T08:00", 1'799'100'000, false},  // Tuesday 07:00 missed, Monday 22:00 applied
  };
  for (const Case& c : boundaries) {
    for (const bool noIcon : {true, false}) {
      for (const bool notificationFirst : {false, true}) {
        SCOPED_TRACE(std::string(c.now) + (noIcon ? ", icon wanted" : ", icon not wanted") +
                     (notificationFirst ? ", a change notification before the launch" : ", met at launch"));
        sim::DeviceConfig config;
        config.clockStart = *sim::localDateInstant(c.now, "UTC");
        freshDevice(config);
        writeSettings("<key>quietHours</key><true/><key>quietHoursStart</key><integer>1320</integer>"
                      "<key>quietHoursEnd</key><integer>420</integer><key>quietHoursApplied</key><integer>" +
                      std::to_string(c.lastApplied) + "</integer>" + boolEntry("isOrvessaActive", !c.quietAfter) +
                      boolEntry("inCallDetectEnabled", !c.quietAfter) + boolEntry("inCall", true) +
                      boolEntry("noIcon", noIcon));
        home_ = std::make_unique<sim::device::HomeScreen>(root_);
        ASSERT_TRUE(home_->loadTweak()) << home_->lastError();
        if (notificationFirst) {
          host::notify::post(orvessa::settings::kChangeNotification);  // the settings pane, say
          home_->runLoop();
        }
        home_->finishLaunching();
        home_->runLoop();

        const auto settings = file();
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->boolValue("isOrvessaActive"), c.quietAfter);
        EXPECT_EQ(settings->boolValue("inCallDetectEnabled"), c.quietAfter);
        EXPECT_EQ(tweakSnapshot().isOrvessaActive, c.quietAfter);
        EXPECT_EQ(tweakSnapshot().inCallDetectEnabled, c.quietAfter);
        const auto icon = sim::statusIcon("org.tallowgate.orvessa");
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->visible, c.quietAfter);
        EXPECT_EQ(icon->image, "Orvessa");
        const uint64_t posts = changePosts();
        home_->relaunch();  // applied once: a relaunch finds it stamped
        home_->runLoop();
        EXPECT_EQ(changePosts(), posts);
        EXPECT_EQ(tweakSnapshot().isOrvessaActive, c.quietAfter);
      }
    }
  }
}

}  // namespace
