// Tab in the shell offers what the steps table says an argument is: a key, an app met, or one of
// a choice's options; and the next word of a step.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/programs/shell.h"

namespace {

using sim::cli::completions;
using Words = std::vector<std::string>;

TEST(ShellCompletion, OffersWhatTheTableSaysAnArgumentIs) {
  const Words apps = {"com.example.chat", "com.example.mail"};
  const std::pair<const char*, Words> cases[] = {
      {"lockscreen bul", {"bulletin"}},
      {"expect file k", {"keys"}},
      {"ringer ", {"mute", "unmute"}},
      {"device with sta", {"statusbar"}},
      {"expect screen lockscreen ", {"has", "lacks", "size"}},  // a choice after the first argument
      {"expect prefs any-host hide", {"hideLS", "hideNC"}},
      {"settings hide", {"hideLS=", "hideNC="}},
      {"settings hideLS=true Sil", {"Silenced:", "Silenced:com.example.chat=", "Silenced:com.example.mail="}},
      {"banner com.example.m", {"com.example.mail"}},
      {"switch process ", {"apply", "off", "on", "state"}},  // spelt by the usage
      {"advance ", {}},
      {"pane post ", {"change", "respring", "translator"}},
      {"expect order ringer.muted toggle.h", {"toggle.handled"}},
      {"help lock", {"lock", "lockscreen"}},
  };
  for (const auto& [line, wanted] : cases) EXPECT_EQ(completions(line, apps), wanted) << line;
}

// A value is completed as the key takes it: flags, times of day, days alone or in a list, an
// integer's named values; and a step's own words after a value's place.
TEST(ShellCompletion, OffersAKeysValues) {
  const std::pair<const char*, Words> cases[] = {
      {"settings hideLS=", {"hideLS=false", "hideLS=true"}},
      {"settings noIcon=f", {"noIcon=false"}},
      {"settings Silenced:com.example.chat=t", {"Silenced:com.example.chat=true"}},
      {"pane set inCall ", {"false", "true"}},
      {"settings set hideNC t", {"true"}},
      {"pane set quietHoursStart 2", {"20:00", "21:00", "22:00", "23:00"}},
      {"settings quietHoursEnd=07", {"quietHoursEnd=07:00"}},
      {"pane set quietHoursDays we", {"wed", "weekdays", "weekend"}},
      {"settings quietHoursDays=mon,t", {"quietHoursDays=mon,thu", "quietHoursDays=mon,tue"}},
      {"pane set positionType ", {"0", "1"}},
      {"expect file hideLS ", {"absent", "false", "true"}},
      {"pane set myOwnKey ", {}},
      {"settings myOwnKey=", {}},
  };
  for (const auto& [line, wanted] : cases) EXPECT_EQ(completions(line, {}), wanted) << line;
}

// Time zones come from the system's time-zone data.
TEST(ShellCompletion, OffersTheSystemsTimeZones) {
  EXPECT_EQ(completions("device timezone Europe/Berl", {}), Words{"Europe/Berlin"});
  const Words american = completions("device timezone America/New_", {});
  EXPECT_NE(std::find(american.begin(), american.end(), "America/New_York"), american.end());
  EXPECT_EQ(completions("device timezone UT", {}), (Words{"UTC"}));
}

}  // namespace
