// Bulletins that break through quiet mode: from an allowed person (with allowedMessages) or marked
// time-sensitive (with timeSensitive), on every surface quiet mode holds back from; never past
// in-app mode or playback; and a sender from outside is only compared.
#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace {

class BreakThrough : public testing_support::DeviceTest {};

// Quiet on the lock screen, the banners and the centre, every app held back, one allowed person.
constexpr std::string_view kQuiet[] = {"isOrvessaActive", "hideLS", "inNoti", "noNotiNC", "silenceAll", "Allowed:+1555"};

TEST_F(BreakThrough, OnlyWhatTheModeLetsThroughPasses) {
  struct Case {
    const char* what;
    std::vector<std::string_view> also;  // keys set true besides kQuiet
    std::optional<std::string> sender;
    bool timeSensitive;
    bool passes;
  } cases[] = {
      {"an allowed person, allowedMessages on", {"allowedMessages"}, "+1555", false, true},
      {"an allowed person, allowedMessages off", {}, "+1555", false, false},
      {"a stranger", {"allowedMessages"}, "+1666", false, false},
      {"no sender", {"allowedMessages"}, std::nullopt, false, false},
      {"time-sensitive, timeSensitive on", {"timeSensitive"}, std::nullopt, true, true},
      {"time-sensitive, timeSensitive off", {"allowedMessages"}, std::nullopt, true, false},
      {"an allowed person's, timeSensitive alone", {"timeSensitive"}, "+1555", false, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> keys(std::begin(kQuiet), std::end(kQuiet));
    keys.insert(keys.end(), c.also.begin(), c.also.end());
    for (bool locked : {true, false}) {
      auto& home = start(keys);
      if (!locked) home.unlock();
      const auto outcome = home.message("com.chat", c.sender, c.timeSensitive);
      EXPECT_EQ(locked ? outcome.lockScreen : outcome.banner, c.passes) << c.what << (locked ? ", locked" : ", unlocked");
      EXPECT_EQ(outcome.centre, c.passes) << c.what;
    }
  }
}

TEST_F(BreakThrough, InAppModeAndPlaybackStillHoldTheBanner) {
  auto& home = start({"isOrvessaActive", "inNoti", "silenceAll", "Allowed:+1555", "allowedMessages", "timeSensitive",
                      "videoDetect"});
  home.unlock();
  home.playback(true);
  home.runLoop();
  const auto outcome = home.message("com.chat", "+1555", true);
  EXPECT_FALSE(outcome.banner);
  EXPECT_TRUE(outcome.centre);
}

TEST_F(BreakThrough, AHugeOrEmptySenderIsHeldBackLikeAnyStranger) {
  auto& home = start({"isOrvessaActive", "hideLS", "silenceAll", "Allowed:", "allowedMessages"});
  // "Allowed:" alone allows the empty caller's key; an empty sender is still nobody.
  EXPECT_FALSE(home.message("com.chat", std::string(), false).lockScreen);
  EXPECT_FALSE(home.message("com.chat", std::string(1 << 20, '7'), false).lockScreen);
  EXPECT_FALSE(home.message("com.chat", std::string("+1555\0", 6), false).lockScreen);
}

}  // namespace
