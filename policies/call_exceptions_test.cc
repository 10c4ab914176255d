// Callers who still ring while quiet mode keeps calls away: allowed callers, and a caller who calls
// again soon after a refused call. The memory of refused callers on its own, then the whole road of
// a call through the simulated home screen on its virtual clock.
#include "policies/call_exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "host/notify.h"
#include "host/springboard.h"
#include "policies/call_policy.h"
#include "settings/change_signal.h"
#include "sim/platform/process/run_loop.h"
#include "sim/platform/runtime/object_state.h"
#include "tests/fixture.h"

namespace {

using orvessa::policies::kRememberedCallers;
using orvessa::policies::kRepeatWindowSeconds;
using orvessa::policies::RefusedCallers;
using sim::device::CallOutcome;
using testing_support::trueKeys;

TEST(RefusedCallers, ASecondCallWithinTheWindowPassesOnce) {
  struct Call {
    const char* caller;
    double at;
    bool passes;
  };
  struct Timeline {
    const char* name;
    std::vector<Call> calls;
  };
  const Timeline timelines[] = {
      {"second within the window, third refused, fourth after the third passes",
       {{"+1555", 0, false}, {"+1555", 60, true}, {"+1555", 90, false}, {"+1555", 100, true}}},
      {"at the window's end, and just past it",
       {{"a", 0, false}, {"a", kRepeatWindowSeconds, true}, {"b", 0, false}, {"b", kRepeatWindowSeconds + 1, false}}},
      {"a repeat is the same caller, exactly",
       {{"+1555", 0, false}, {"+1556", 10, false}, {"+1555 ", 20, false}, {"+1555", 30, true}}},
      {"a refusal past the window is forgotten, the call after it counts anew",
       {{"a", 0, false}, {"a", 400, false}, {"a", 450, true}}},
      {"a clock set back forgets what seems to come from the future",
       {{"a", 500, false}, {"a", 100, false}, {"a", 110, true}}},
  };
  for (const Timeline& timeline : timelines) {
    SCOPED_TRACE(timeline.name);
    RefusedCallers refused;
    for (const Call& call : timeline.calls)
      EXPECT_EQ(refused.letThroughAsRepeat(call.caller, call.at), call.passes) << call.caller << " at " << call.at;
  }
}

TEST(RefusedCallers, StaysBoundedWhateverTheCallersAre) {
  RefusedCallers refused;
  // A flood of strangers: the oldest refusal gives way, the newest are kept.
  for (size_t i = 0; i <= kRememberedCallers; ++i) EXPECT_FALSE(refused.letThroughAsRepeat("caller" + std::to_string(i), 1));
  EXPECT_EQ(refused.size(), kRememberedCallers);
  EXPECT_FALSE(refused.letThroughAsRepeat("caller0", 2));
  EXPECT_TRUE(refused.letThroughAsRepeat("caller" + std::to_string(kRememberedCallers), 2));
  // An identifier far longer than any address is never kept, so it never passes as a repeat.
  RefusedCallers huge;
  const std::string long_caller(1 << 20, '9');
  EXPECT_FALSE(huge.letThroughAsRepeat(long_caller, 0));
  EXPECT_FALSE(huge.letThroughAsRepeat(long_caller, 1));
  EXPECT_EQ(huge.size(), 0u);
  // The longest identifier remembered is exactly the limit; one byte more is never kept.
  using orvessa::policies::kLongestRememberedCaller;
  for (const size_t length : {kLongestRememberedCaller, kLongestRememberedCaller + 1}) {
    SCOPED_TRACE(length);
    RefusedCallers atLimit;
    const std::string caller(length, '7');
    EXPECT_FALSE(atLimit.letThroughAsRepeat(caller, 0));
    EXPECT_EQ(atLimit.letThroughAsRepeat(caller, 1), length <= kLongestRememberedCaller);
  }
  // Odd bytes are an identifier like any other.
  const std::string odd("\0\xff\n caf\xc3\xa9", 9);
  EXPECT_FALSE(huge.letThroughAsRepeat(odd, 0));
  EXPECT_TRUE(huge.letThroughAsRepeat(odd, 1));
}

// Quiet mode with call detection, as the front-app pass arms it.
const std::vector<std::string_view> kQuiet{"isOrvessaActive", "inCallDetectEnabled"};

std::vector<std::string_view> plus(std::vector<std::string_view> keys, const std::vector<std::string_view>& more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

class CallersTest : public testing_support::DeviceTest {
 public:
  // A call reached the user: its call object was made and the in-call screen shown and handled.
  static bool rang(const CallOutcome& call) { return call.callObject && call.inCallScreen && call.inCallScreenCalls == 4; }
  // Nothing of it did: the call centre, the call object and the in-call screen were all refused.
  static bool keptAway(const CallOutcome& call) {
    return !call.callCenter && !call.callObject && !call.inCallScreen && call.inCallScreenCalls == 0;
  }
  // A host that makes the telephony call object straight from a call, without the reference's road:
  // whether the object was made.
  bool callObjectFrom(std::optional<std::string> caller) {
    auto call = std::make_unique<sim::device::HostObject>();
    call->address = std::move(caller);
    sim::makeObject(host::rt::getClass("CTCall"), *call);
    auto telephonyCall = std::make_unique<sim::device::HostObject>();
    sim::makeObject(host::rt::getClass("TUTelephonyCall"), *telephonyCall);
    const bool made = host::sb::initWithCall.send(telephonyCall->object(), call->object()) != nullptr;
    owned_.push_back(std::move(call));
    owned_.push_back(std::move(telephonyCall));
    return made;
  }
  std::vector<std::unique_ptr<sim::device::HostObject>> owned_;
  void settingsPaneWrites(const std::vector<std::string_view>& keys) {
    writeSettings(trueKeys(keys));
    host::notify::post(orvessa::settings::kChangeNotification);
    home_->runLoop();
  }
};

TEST_F(CallersTest, AnAllowedCallerPassesQuietModeAloneAndNoOtherReason) {
  struct Case {
    const char* name;
    std::vector<std::string_view> keys;
    std::optional<std::string> caller;
    bool rings;
  };
  const std::vector<std::string_view> allowed{"Allowed:+15551234567"};
  const Case cases[] = {
      {"quiet mode, allowed caller", plus(kQuiet, allowed), "+15551234567", true},
      {"quiet mode, stranger", plus(kQuiet, allowed), "+15550000000", false},
      {"quiet mode, unknown caller", plus(kQuiet, allowed), std::nullopt, false},
      {"quiet mode, empty caller", plus(kQuiet, allowed), "", false},
      {"quiet mode, caller differing in its form", plus(kQuiet, allowed), "+1 555 123 4567", false},
      {"in-app mode, allowed caller", plus({"isOrvessaInAppActive", "enableInApp", "inCallInApp"}, allowed), "+15551234567", false},
      {"playback, allowed caller", plus({"isVideoDetectEnabled"}, allowed), "+15551234567", false},
      {"quiet mode and playback, allowed caller", plus(plus(kQuiet, {"isVideoDetectEnabled"}), allowed), "+15551234567", false},
      {"in-app mode, stranger with repeated calls on",
       {"isOrvessaInAppActive", "enableInApp", "inCallInApp", "repeatedCalls"}, "+1555", false},
      {"no veto, stranger", allowed, "+15550000000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& home = start(c.keys);
    EXPECT_EQ(callObjectFrom(c.caller), c.rings);
    const CallOutcome call = home.incomingCall(c.caller);
    EXPECT_TRUE(c.rings ? rang(call) : !call.callObject && !call.inCallScreen);
    // A call centre knows no caller: while the veto holds it is refused for every call.
    EXPECT_EQ(call.callCenter, !orvessa::policies::callVetoHolds(tweakSnapshot()));
    // Refused twice within the window, by a reason that is not quiet mode's or without the option:
    // still refused.
    if (!c.rings) {
      EXPECT_FALSE(home.incomingCall(c.caller).callObject);
    }
  }
}

TEST_F(CallersTest, WithoutAnExceptionEveryRoadIsRefusedAsBefore) {
  // Quiet mode alone, the caller known: every road refused, the reference too.
  auto& home = start(kQuiet);
  EXPECT_TRUE(keptAway(home.incomingCall("+15551234567")));
  EXPECT_FALSE(home.incomingCall("+15551234567").callForRef);
  // An allowed caller whose key reads false is no exception.
  writeSettings(trueKeys(kQuiet) + "<key>Allowed:+15551234567</key><false/>");
  host::notify::post(orvessa::settings::kChangeNotification);
  home.runLoop();
  EXPECT_TRUE(keptAway(home.incomingCall("+15551234567")));
}

TEST_F(CallersTest, AStrangerWhoCallsAgainWithinThreeMinutesRingsOnce) {
  auto& home = start(plus(kQuiet, {"repeatedCalls"}));
  const std::string stranger = "+15550000000";
  EXPECT_TRUE(keptAway(home.incomingCall(stranger)));
  sim::loop::advance(150);
  EXPECT_FALSE(home.incomingCall("+15559999999").callObject);  // someone else: a first call
  EXPECT_TRUE(rang(home.incomingCall(stranger)));
  sim::loop::advance(10);
  EXPECT_FALSE(home.incomingCall(stranger).callObject);  // the third call: refused again
  sim::loop::advance(kRepeatWindowSeconds + 1);
  EXPECT_FALSE(home.incomingCall(stranger).callObject);  // three minutes after the third: a first call
  sim::loop::advance(30);
  EXPECT_TRUE(rang(home.incomingCall(stranger)));
  // An unknown caller is never a repeat.
  EXPECT_FALSE(home.incomingCall(std::nullopt).callObject);
  EXPECT_FALSE(home.incomingCall(std::nullopt).callObject);
}

TEST_F(CallersTest, TheRefusedCallersAreForgottenWhenQuietModeEnds) {
  struct Way {
    const char* name;
    std::vector<std::string_view> extra;  // keys the way needs
    std::function<void(sim::device::HomeScreen&, CallersTest&)> offThenOn;
  };
  const std::string stranger = "+15550000000";
  const Way ways[] = {
      {"the settings pane", {},
       [](sim::device::HomeScreen&, CallersTest& t) {
         t.settingsPaneWrites({"inCallDetectEnabled", "repeatedCalls"});
         t.settingsPaneWrites(plus(kQuiet, {"repeatedCalls"}));
       }},
      {"the toggle", {"inCall"},
       [](sim::device::HomeScreen& home, CallersTest&) {
         home.toggleEvent();
         home.toggleEvent();
       }},
      {"the ringer switch", {"ringerMuted"},
       [](sim::device::HomeScreen& home, CallersTest&) {
         home.ringer(false);
         home.ringer(true);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    auto& home = start(plus(plus(kQuiet, {"repeatedCalls"}), way.extra));
    EXPECT_FALSE(home.incomingCall(stranger).callObject);
    sim::loop::advance(30);
    way.offThenOn(home, *this);
    ASSERT_TRUE(tweakSnapshot().isOrvessaActive && tweakSnapshot().inCallDetectEnabled);
    EXPECT_FALSE(home.incomingCall(stranger).callObject);  // a first call of the new quiet spell
    sim::loop::advance(30);
    EXPECT_TRUE(rang(home.incomingCall(stranger)));  // and its repeat
  }
}

TEST_F(CallersTest, TheSnapshotReadsTheCallerKeys) {
  writeSettingsBytes(testing_support::xmlPlist(
      "<key>Allowed:+1555</key><true/><key>Allowed:+1666</key><false/><key>Allowed:Allowed:x</key><true/>"
      "<key>allowed:+1777</key><true/><key>Allowed:</key><true/><key>repeatedCalls</key><string>yes</string>"));
  boot();
  const auto& s = tweakSnapshot();
  EXPECT_EQ(s.allowedCallers.items(), (std::vector<std::string>{"+1555", "Allowed:x", ""}));
  EXPECT_TRUE(s.repeatedCalls);
  // A load without them empties the list and turns the option off.
  writeSettings(trueKeys({"hideLS"}));
  host::notify::post(orvessa::settings::kChangeNotification);
  home_->runLoop();
  EXPECT_TRUE(tweakSnapshot().allowedCallers.empty());
  EXPECT_FALSE(tweakSnapshot().repeatedCalls);
}

}  // namespace
