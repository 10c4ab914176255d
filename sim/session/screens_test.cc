// The phone's state behind its screens: locked or not, where a new message goes on each, how long
// a banner stays, and what a call becomes for the user.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/language/script.h"
#include "sim/session/session.h"

namespace {

using sim::cli::PhoneView;

// Keeps what the phone recorded at each input step, the last step's last.
class Records : public sim::cli::StepObserver {
 public:
  void stepDone(const sim::cli::StepOutcome& outcome) override {
    if (outcome.error) errors.push_back(outcome.step.text + ": " + outcome.message);
    if (outcome.kind == sim::cli::StepOutcome::Kind::Input && outcome.view) {
      last = outcome.view->recorded;
      lastMissed = outcome.view->phone.missedCalls;
    }
  }
  std::vector<std::string> last, errors;
  std::vector<std::optional<std::string>> lastMissed;  // as the last step's report showed them
};

struct Steps {
  sim::cli::Session session{sim::cli::SessionOptions{}};
  Records records;

  explicit Steps(const std::string& text) { more(text); }
  void more(const std::string& text) {
    const sim::cli::Script script = sim::cli::parseScript(text, "screens.scn");
    ASSERT_TRUE(script.ok()) << text;
    session.addObserver(&records);
    session.runScript(script);
    session.removeObserver(&records);
    EXPECT_TRUE(records.errors.empty()) << records.errors.front();
    EXPECT_EQ(session.expectationsFailed(), 0) << text;
  }
  PhoneView phone() { return session.phoneNow(); }
  bool recorded(const std::string& event) const {
    return std::find(records.last.begin(), records.last.end(), event) != records.last.end();
  }
  size_t position(const std::string& event) const {
    return static_cast<size_t>(std::find(records.last.begin(), records.last.end(), event) - records.last.begin());
  }
};

TEST(PhoneLock, StartsLockedAndOnlyTheUserOrAnAppUnlocksIt) {
  Steps run("start\n");
  EXPECT_TRUE(run.phone().screens.locked);

  // A relaunch of the home screen leaves a locked phone locked...
  run.more("respring\n");
  EXPECT_TRUE(run.phone().screens.locked);

  // ...and opening an app unlocks it first, as the user does, and the record says so in order.
  run.more("app com.example.game\n");
  EXPECT_FALSE(run.phone().screens.locked);
  ASSERT_TRUE(run.recorded("device.unlocked"));
  EXPECT_LT(run.position("device.unlocked"), run.position("springboard.front com.example.game"));
  EXPECT_EQ(run.phone().frontApp, "com.example.game");

  // An unlocked phone stays unlocked through a relaunch, and an app on an unlocked phone unlocks nothing.
  run.more("respring\napp com.example.mail\n");
  EXPECT_FALSE(run.phone().screens.locked);
  EXPECT_FALSE(run.recorded("device.unlocked"));

  run.more("lock\n");
  EXPECT_TRUE(run.phone().screens.locked);
  EXPECT_TRUE(run.recorded("device.locked"));
  // The home screen on a locked phone is still behind the lock screen.
  run.more("home\n");
  EXPECT_TRUE(run.phone().screens.locked);
  run.more("unlock\n");
  EXPECT_FALSE(run.phone().screens.locked);
}

// Each surface a message reaches goes through its own hooked method, so each of the tweak's rules
// holds back from its own surface only.
TEST(MessageStep, ReachesTheSurfacesOfTheLockStateThroughTheirOwnRules) {
  struct Case {
    const char* what;
    const char* settings;
    bool locked;
    bool lockScreen, centre, banner;   // where it shows
    std::vector<std::string> events;   // what the phone records, among others
  };
  const std::string chat = "Silenced:com.example.chat=true";
  const Case cases[] = {
      {"locked, quiet off", "isOrvessaActive=false", true, true, true, false,
       {"lockscreen.listed com.example.chat", "centre.listed com.example.chat"}},
      {"locked, held back from the lock screen only", "isOrvessaActive=true hideLS=true", true, false, true, false,
       {"lockscreen.held-back com.example.chat", "centre.listed com.example.chat"}},
      {"locked, held back from both", "isOrvessaActive=true hideLS=true noNotiNC=true", true, false, false, false,
       {"lockscreen.held-back com.example.chat", "centre.held-back com.example.chat"}},
      {"unlocked, quiet off", "isOrvessaActive=false", false, false, true, true,
       {"bulletin-banner.shown com.example.chat", "banner.presented com.example.chat", "centre.listed com.example.chat"}},
      {"unlocked, the banner controller holds it back", "isOrvessaActive=true inNoti=true", false, false, true, false,
       {"bulletin-banner.shown com.example.chat", "banner.held-back com.example.chat", "centre.listed com.example.chat"}},
      {"unlocked, in-app mode holds back the bulletin banner",
       "isOrvessaActive=false isOrvessaInAppActive=true enableInApp=true inNotiInApp=true", false, false, true, false,
       {"bulletin-banner.held-back com.example.chat", "centre.listed com.example.chat"}},
      {"unlocked, hideLS has no say over a banner", "isOrvessaActive=true hideLS=true noNotiNC=true", false, false, false,
       true, {"banner.presented com.example.chat", "centre.held-back com.example.chat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Steps run("settings " + std::string(c.settings) + " " + chat + "\nstart\n" + (c.locked ? "" : "unlock\n"));
    run.more("message com.example.chat\n");
    const PhoneView phone = run.phone();
    const auto& screens = phone.screens;
    EXPECT_EQ(screens.lockScreen.size(), c.lockScreen ? 1u : 0u);
    EXPECT_EQ(screens.lockScreenHeldBack, c.locked && !c.lockScreen ? 1u : 0u);
    EXPECT_EQ(screens.notificationCentre.size(), c.centre ? 1u : 0u);
    EXPECT_EQ(screens.centreHeldBack, c.centre ? 0u : 1u);
    // One banner for one message, though two controllers handled it.
    EXPECT_EQ(phone.bannerCount(), c.banner ? 1u : 0u);
    EXPECT_EQ(phone.bannerUp.has_value(), c.banner);
    EXPECT_EQ(screens.bannersHeldBack, !c.locked && !c.banner ? 1u : 0u);
    for (const std::string& event : c.events) EXPECT_TRUE(run.recorded(event)) << event;
    // A locked phone shows no banner; an unlocked one lists nothing on the lock screen.
    EXPECT_FALSE(run.recorded(c.locked ? "bulletin-banner.shown com.example.chat" : "lockscreen.listed com.example.chat"));
  }
}

TEST(MessageStep, ABannerStaysFiveSecondsOfVirtualTime) {
  Steps run("start\nunlock\nmessage com.example.chat\n");
  EXPECT_EQ(run.phone().bannerUp, "com.example.chat");
  run.more("advance 4.9\n");
  EXPECT_EQ(run.phone().bannerUp, "com.example.chat");
  run.more("advance 0.1\n");
  EXPECT_EQ(run.phone().bannerUp, std::nullopt);
  // A banner held back leaves no older banner on screen in its place.
  run.more("settings set isOrvessaActive true\nsettings set inNoti true\nsettings set Silenced:com.example.news true\n"
           "pane post\nmessage com.example.news\n");
  EXPECT_EQ(run.phone().bannerUp, std::nullopt);
}

TEST(CallScreen, RingsThroughItsStepOrIsMissedWhenKeptAway) {
  Steps run("start\ncall\n");
  EXPECT_EQ(run.phone().call, PhoneView::Call::Ringing);
  run.more("home\n");
  EXPECT_EQ(run.phone().call, PhoneView::Call::None);
  run.more("pane set isOrvessaActive true\npane set inCallDetectEnabled true\ncall\n");
  EXPECT_EQ(run.phone().call, PhoneView::Call::Missed);
  EXPECT_TRUE(run.recorded("incall.refused"));
}

TEST(CallScreen, NamesTheCallerAsTheNetworkGaveIt) {
  Steps run("start\ncall \"+1 555 0100\"\n");
  EXPECT_EQ(run.phone().call, PhoneView::Call::Ringing);
  EXPECT_EQ(run.phone().caller, "+1 555 0100");
  run.more("call\n");
  EXPECT_EQ(run.phone().caller, std::nullopt) << "a call without a caller is not the last one's";
}

// What came while the phone was locked waits on its lock screen, however long, until it is opened.
TEST(CallScreen, MissedCallsStayOnTheLockScreenUntilItIsUnlocked) {
  using Missed = std::vector<std::optional<std::string>>;
  Steps run("start\npane set isOrvessaActive true\npane set inCallDetectEnabled true\ncall +15550100\ncall\n");
  EXPECT_EQ(run.phone().missedCalls, (Missed{"+15550100", std::nullopt}));
  run.more("advance 9h\nmessage com.example.chat\nrespring\n");
  EXPECT_EQ(run.phone().missedCalls, (Missed{"+15550100", std::nullopt})) << "the next morning, still there";
  run.more("unlock\n");
  EXPECT_EQ(run.phone().missedCalls, Missed{});
  EXPECT_EQ(run.records.lastMissed, Missed{}) << "the unlock step's own report shows them gone";
  // Missed on an open phone, it shows through its own step only: the user saw it then.
  run.more("pane set inCallDetectEnabled true\ncall +15550101\n");
  EXPECT_EQ(run.phone().missedCalls, Missed{"+15550101"});
  run.more("home\n");
  EXPECT_EQ(run.phone().missedCalls, Missed{});
}

// A screen that comes (the lock screen, the call screen) is never covered by a banner from before it.
TEST(CallScreen, AnEarlierBannerCoversNeitherTheCallNorTheLockScreen) {
  for (const char* next : {"call +15550100", "lock"}) {
    SCOPED_TRACE(next);
    Steps run("start\nunlock\nmessage com.example.chat\n");
    ASSERT_EQ(run.phone().bannerUp, "com.example.chat");
    run.more(std::string(next) + "\n");
    EXPECT_EQ(run.phone().bannerUp, std::nullopt);
  }
  // A banner that comes after the call has ended shows as ever.
  Steps run("start\nunlock\ncall\nhome\nmessage com.example.chat\n");
  EXPECT_EQ(run.phone().bannerUp, "com.example.chat");
}

}  // namespace
