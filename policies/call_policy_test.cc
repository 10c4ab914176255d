// The call veto and its eight replacements, driven through the simulated home screen.
#include "policies/call_policy.h"

#include <gtest/gtest.h>

#include "host/notify.h"
#include "settings/change_signal.h"
#include "sim/platform/process/notifications.h"
#include "tests/fixture.h"

namespace {

using orvessa::settings::SettingsSnapshot;
using sim::device::CallOutcome;
using sim::device::HomeScreen;
using testing_support::trueKeys;

// Sets to true each snapshot field whose kSnapshotFlags entry has a listed key, and leaves every
// other field at its default. A key with no entry fails through EXPECT_TRUE(found), so a misspelt
// key cannot quietly turn a case into one with nothing set.
SettingsSnapshot withFlags(const std::vector<std::string_view>& keys) {
  SettingsSnapshot settings;
  for (std::string_view key : keys) {
    bool found = false;
    for (const auto& flag : orvessa::settings::kSnapshotFlags) {
      if (flag.key != key) continue;
      settings.*flag.field = true;
      found = true;
    }
    EXPECT_TRUE(found) << key;
  }
  return settings;
}

struct VetoCase {
  const char* name;
  std::vector<std::string_view> keys;
  bool vetoed;
};

// Each case holds one reason whole or leaves out one of its parts. For example, "quiet mode alone"
// has inCall rather than inCallDetectEnabled, and the in-app call option without
// isOrvessaInAppActive, so neither quietModeKeepsCallsAway nor callsKeptAwayFromEveryone is true.
// "playback's option alone" has videoDetect, not isVideoDetectEnabled.
const VetoCase kVetoCases[] = {
    {"nothing set", {}, false},
    {"quiet mode alone", {"isOrvessaActive", "inCall", "enableInApp", "inCallInApp"}, false},
    {"quiet mode with call detection", {"isOrvessaActive", "inCallDetectEnabled"}, true},
    {"call detection without quiet mode", {"inCallDetectEnabled"}, false},
    {"in-app mode with its call option", {"isOrvessaInAppActive", "enableInApp", "inCallInApp"}, true},
    {"in-app mode without its call option", {"isOrvessaInAppActive", "enableInApp", "inNotiInApp"}, false},
    {"in-app mode with the option off", {"isOrvessaInAppActive", "inCallInApp"}, false},
    {"call option without in-app mode", {"enableInApp", "inCallInApp"}, false},
    {"playback", {"isVideoDetectEnabled"}, true},
    {"playback's option alone", {"videoDetect"}, false},
};

TEST(CallVeto, HoldsForEachOfItsThreeReasons) {
  for (const VetoCase& c : kVetoCases)
    EXPECT_EQ(orvessa::policies::callVetoHolds(withFlags(c.keys)), c.vetoed) << c.name;
}

class CallPolicyTest : public testing_support::DeviceTest {
 protected:
  // The settings pane rewrites the file and posts; the tweak takes it up on its run loop.
  void settingsPaneWrites(const std::vector<std::string_view>& keys) {
    // Only the listed keys are true in the written file, so every other key reads as off. Running
    // the run loop lets the tweak reload its snapshot before the test's next call.
    writeSettings(trueKeys(keys));
    host::notify::post(orvessa::settings::kChangeNotification);
    home_->runLoop();
  }
  // mark is the event count taken before the action under test, so this returns only what that
  // action recorded.
  std::vector<std::string> eventsSince(size_t mark) {
    const auto& all = home_->recorder().events();
    return {all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()};
  }
};

// The three telephony roads come first, then the in-call screen's init and its four handlers,
// which are the 4 that inCallScreenCalls counts.
const std::vector<std::string> kCallPassed{
    "call.center-created",
    "call.for-ref",
    "call.object-created",
    "PHInCallRootViewController.init",
    "PHInCallRootViewController.loadView",
    "incall.willAppearInRemote",
    "PHInCallRootViewController.viewWillAppear",
    "PHInCallRootViewController.viewDidAppear",
};
// There is one refusal per road; a screen refused at init records none of its handlers.
const std::vector<std::string> kCallRefused{"call.center-refused", "call.ref-refused", "call.object-refused",
                                            "incall.refused"};

TEST_F(CallPolicyTest, EveryRoadOfACallFollowsTheVeto) {
  for (const VetoCase& c : kVetoCases) {
    SCOPED_TRACE(c.name);
    auto& home = start(c.keys);
    // Both are taken before the call, so the checks below show that the veto neither rewrites the
    // settings file nor posts.
    const testing_support::FileStamp file = testing_support::stampOf(settingsPath());
    const uint64_t posts = sim::postCount(orvessa::settings::kChangeNotification);
    const size_t mark = home.recorder().events().size();

    const CallOutcome call = home.incomingCall();
    EXPECT_EQ(call.callCenter, !c.vetoed);
    EXPECT_EQ(call.callForRef, !c.vetoed);
    EXPECT_EQ(call.callObject, !c.vetoed);
    EXPECT_EQ(call.inCallScreen, !c.vetoed);
    EXPECT_EQ(call.inCallScreenCalls, c.vetoed ? 0 : 4);
    EXPECT_EQ(eventsSince(mark), c.vetoed ? kCallRefused : kCallPassed);
    // The veto has no effect beyond its answers.
    EXPECT_EQ(testing_support::stampOf(settingsPath()), file);
    EXPECT_EQ(sim::postCount(orvessa::settings::kChangeNotification), posts);
  }
}

// The screen is made while no veto holds, and then playback turns the veto on. presentInCallScreen
// counts the handlers that ran: 0 while vetoed and 4 once the file is cleared, so each handler
// checks the veto at every call.
TEST_F(CallPolicyTest, AnInCallScreenThatAlreadyExistsGetsNoHandlingWhileVetoed) {
  auto& home = start({});
  host::rt::Object* screen = home.instance("PHInCallRootViewController");
  settingsPaneWrites({"isVideoDetectEnabled"});
  EXPECT_EQ(home.presentInCallScreen(screen), 0);
  settingsPaneWrites({});
  EXPECT_EQ(home.presentInCallScreen(screen), 4);
}

// Each off list keeps the reason's partner keys and drops only the one that completes it. For
// example, quiet mode keeps inCallDetectEnabled but loses isOrvessaActive.
TEST_F(CallPolicyTest, TheFirstCallAfterTheVetoEndsPasses) {
  struct Reason {
    const char* name;
    std::vector<std::string_view> on;
    std::vector<std::string_view> off;
  };
  const Reason reasons[] = {
      {"quiet mode", {"isOrvessaActive", "inCallDetectEnabled"}, {"inCallDetectEnabled"}},
      {"in-app mode", {"isOrvessaInAppActive", "enableInApp", "inCallInApp"}, {"enableInApp", "inCallInApp"}},
      {"playback", {"isVideoDetectEnabled"}, {}},
  };
  for (const Reason& reason : reasons) {
    SCOPED_TRACE(reason.name);
    auto& home = start(reason.on);
    EXPECT_FALSE(home.incomingCall().callCenter);
    EXPECT_FALSE(home.incomingCall().inCallScreen);
    settingsPaneWrites(reason.off);
    const size_t mark = home.recorder().events().size();
    home.incomingCall();
    EXPECT_EQ(eventsSince(mark), kCallPassed);  // nothing refused before comes back
  }
}

TEST_F(CallPolicyTest, TheRingerSwitchArmsTheVetoAtOnce) {
  // The ringer follow sets quiet mode in the snapshot directly: the very next call sees it, before
  // the change notification comes back.
  auto& home = start({"ringerMuted", "inCallDetectEnabled"});
  home.ringer(true);
  EXPECT_FALSE(home.incomingCall().callObject);
  // Turning the ringer back lifts quiet mode the same way, again with no run loop before the call.
  home.ringer(false);
  EXPECT_TRUE(home.incomingCall().callObject);
}

}  // namespace
