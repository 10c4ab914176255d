// Tab in the shell offers what the steps table says an argument is: a key, an app met, or one of
// a choice's options; and the next word of a step.
#include <gtest/gtest.h>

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
      {"help lock", {"lock", "lockscreen"}},
  };
  for (const auto& [line, wanted] : cases) EXPECT_EQ(completions(line, apps), wanted) << line;
}

}  // namespace
