// The platform services that the user interacts with: alerts and pickers, localized strings,
// sounds, toggle events and the timer class found by name.
#include <gtest/gtest.h>

#include <fstream>

#include "host/activator.h"
#include "host/alert.h"
#include "host/bundle.h"
#include "host/sound.h"
#include "host/timer.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/run_loop.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "sim/platform/services/sounds_played.h"
#include "sim/platform/services/toggle_events.h"
#include "tests/fixture.h"

namespace {

using host::rt::Object;
using host::rt::Selector;

// Each test starts with a freshly made device and a process attached under the name "SpringBoard".
class InteractionTest : public testing_support::DeviceTest {
 protected:
  void SetUp() override {
    makeDevice();
    sim::attachProcess(root_, "SpringBoard");
  }
  // Static so that the capture-free method implementations below can append to it. The test that
  // uses it clears it first, because it outlives each test.
  static inline std::vector<std::string> heard;
};

TEST_F(InteractionTest, AlertButtonsAndAnswersReachTheDelegateOnce) {
  heard.clear();
  host::rt::Class* delegateClass = host::rt::defineClass("Delegate", nullptr);
  host::alert::clickedButtonAtIndex.add(delegateClass, [](Object*, Selector, Object* alert, int64_t index) {
    heard.push_back("click " + std::to_string(index) + " tag " + std::to_string(host::alert::tag(alert)));
  });
  host::alert::didDismissWithButtonIndex.add(delegateClass, [](Object*, Selector, Object*, int64_t index) {
    heard.push_back("dismiss " + std::to_string(index));
  });
  Object* delegate = host::rt::createInstance(delegateClass);

  // The cancel title "NO" takes index 0, so the first added button, "YES", gets index 1.
  Object* alert = host::alert::create("Orvessa", "Silence?", delegate, "NO");
  EXPECT_EQ(host::alert::addButton(alert, "YES"), 1);
  EXPECT_EQ(host::alert::cancelButtonIndex(alert), 0);
  host::alert::setTag(alert, 101);
  EXPECT_TRUE(sim::alertsOnScreen().empty());  // not before show
  host::alert::show(alert);
  // Releasing right after show does not take the alert off the screen; it is still listed below.
  host::alert::release(alert);

  auto shown = sim::alertsOnScreen();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"NO", "YES"}));
  // With buttons 0 and 1 only, index 2 is refused. A valid answer then calls the click and then
  // the dismiss method, each with the same index, and the click reads back tag 101. A second
  // answer to the same alert is refused.
  EXPECT_FALSE(sim::answerAlert(shown[0].id, 2));  // no such button
  EXPECT_TRUE(sim::answerAlert(shown[0].id, 1));
  EXPECT_FALSE(sim::answerAlert(shown[0].id, 1));  // answered once only
  EXPECT_EQ(heard, (std::vector<std::string>{"click 1 tag 101", "dismiss 1"}));
  EXPECT_TRUE(sim::alertsOnScreen().empty());

  // With no cancel title, the cancel index is -1 and the first added button takes index 0. A null
  // alert adds nothing and returns -1.
  Object* plain = host::alert::create("t", "m", nullptr, std::nullopt);
  EXPECT_EQ(host::alert::cancelButtonIndex(plain), -1);
  EXPECT_EQ(host::alert::addButton(plain, "only"), 0);
  EXPECT_EQ(host::alert::addButton(nullptr, "x"), -1);
}

TEST_F(InteractionTest, CountDownPickerInsideAnAlert) {
  Object* alert = host::alert::create("Orvessa", "How long?", nullptr, "Cancel");
  // The picker is reached only through its alert's id. Its count-down starts at 0, and a
  // fractional duration set on the alert comes back unrounded. A null picker reads 0.
  Object* picker = host::alert::createDatePicker(0, 0, 20, 16);
  host::alert::setDatePickerMode(picker, host::alert::kCountDownMode);
  host::alert::setAccessoryView(alert, picker);
  host::alert::show(alert);
  uint64_t id = sim::alertsOnScreen().at(0).id;
  EXPECT_EQ(sim::alertsOnScreen()[0].countDown, 0.0);
  EXPECT_TRUE(sim::setCountDown(id, 5400.7));
  EXPECT_DOUBLE_EQ(host::alert::countDownDuration(picker), 5400.7);
  EXPECT_DOUBLE_EQ(host::alert::countDownDuration(nullptr), 0);
}

TEST_F(InteractionTest, LocalizedStringsFallBackToTheValueOrTheKey) {
  auto lproj = root_ / "Library/PreferenceBundles/Orvessa.bundle/en.lproj";
  std::filesystem::create_directories(lproj);
  // The table mixes a block comment, a line comment, escaped quotes and an "=" without spaces, and
  // each entry must still parse.
  std::ofstream(lproj / "Localizable.strings") << "/* prompt */\n\"ALERT_MESSAGE\" = \"Silence \\\"this\\\" app?\";\n"
                                                  "// buttons\n\"YES_MESSAGE\"=\"Yes\";\n";
  // The bundle is named by its device path, which lies under root_ where the folder was created.
  host::bundle::Bundle* bundle = host::bundle::bundleWithPath("/Library/PreferenceBundles/Orvessa.bundle");
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(host::bundle::localizedString(bundle, "ALERT_MESSAGE", "", "Localizable"), "Silence \"this\" app?");
  EXPECT_EQ(host::bundle::localizedString(bundle, "YES_MESSAGE", "", "Localizable"), "Yes");
  // A key that is missing, or is looked up in a table that does not exist, gives the fallback
  // value when one is passed and the key itself when none is. A null bundle gives an empty string.
  EXPECT_EQ(host::bundle::localizedString(bundle, "NO_MESSAGE", "", "Localizable"), "NO_MESSAGE");
  EXPECT_EQ(host::bundle::localizedString(bundle, "NO_MESSAGE", "No", "Localizable"), "No");
  EXPECT_EQ(host::bundle::localizedString(bundle, "YES_MESSAGE", "", "Other"), "YES_MESSAGE");
  EXPECT_EQ(host::bundle::bundleWithPath("/Library/PreferenceBundles/Missing.bundle"), nullptr);
  EXPECT_EQ(host::bundle::localizedString(nullptr, "YES_MESSAGE", "", "Localizable"), "");

  // A table with an unterminated string yields no entries, so the lookup falls back to the key.
  std::ofstream(lproj / "Broken.strings") << "\"KEY\" = \"unterminated;\n";
  EXPECT_EQ(host::bundle::localizedString(bundle, "KEY", "", "Broken"), "KEY");

  // A table written as a property list, and one that appears after it was first missed.
  EXPECT_EQ(host::bundle::localizedString(bundle, "QUOTE", "", "Later"), "QUOTE");
  std::ofstream(lproj / "Later.strings") << testing_support::xmlPlist("<key>QUOTE</key><string>say \"hi\" \\ bye</string>");
  // The earlier miss was not cached, so the table written afterwards is read. The plist's quotes
  // and backslash come back literally.
  EXPECT_EQ(host::bundle::localizedString(bundle, "QUOTE", "", "Later"), "say \"hi\" \\ bye");
}

TEST_F(InteractionTest, SoundsAreCountedAcrossTheDevice) {
  host::sound::playSystemSound(host::sound::kVibrate);
  // Sound 1000 is tallied apart from the vibrations played around it.
  host::sound::playSystemSound(1000);
  host::sound::playSystemSound(host::sound::kVibrate);
  EXPECT_EQ(sim::soundCount(host::sound::kVibrate), 2u);
  EXPECT_EQ(sim::soundCount(1000), 1u);

  // Counted again as the log grows, by this process and by another of the device.
  host::sound::playSystemSound(host::sound::kVibrate);
  // Plays from another process of the same device still reach this process's count, because every
  // process appends to one log.
  sim::attachProcess(root_, "Preferences");
  host::sound::playSystemSound(host::sound::kVibrate);
  sim::attachProcess(root_, "SpringBoard");
  EXPECT_EQ(sim::soundCount(host::sound::kVibrate), 4u);
  EXPECT_EQ(sim::soundCount(1000), 1u);

  // Another log in its place is counted from its start, a shorter one and a longer one alike;
  // no log counts nothing.
  const std::filesystem::path log = root_ / ".sim" / "sounds.log";
  // The rename gives the log a new file identity, so the count restarts from its first line. The
  // log here is shorter than what was counted before.
  std::ofstream(log.string() + ".new") << "SpringBoard 1000\n";
  std::filesystem::rename(log.string() + ".new", log);
  EXPECT_EQ(sim::soundCount(host::sound::kVibrate), 0u);
  EXPECT_EQ(sim::soundCount(1000), 1u);
  // The longer replacement is also counted from its start; its vibration count comes from its own
  // lines and is not added to the earlier 4.
  std::ofstream(log.string() + ".new") << "A 4095\nB 4095\nC 4095\nD 4095\nE 4095\nF 1000\n";
  std::filesystem::rename(log.string() + ".new", log);
  EXPECT_EQ(sim::soundCount(host::sound::kVibrate), 5u);
  // With the log removed the count is 0. The next play creates a new log, and the count starts
  // again at 1.
  std::filesystem::remove(log);
  EXPECT_EQ(sim::soundCount(host::sound::kVibrate), 0u);
  host::sound::playSystemSound(host::sound::kVibrate);
  EXPECT_EQ(sim::soundCount(host::sound::kVibrate), 1u);
}

TEST_F(InteractionTest, ToggleListenersRegisterOnlyInsideTheHomeScreen) {
  Object* activator = host::activator::sharedActivator();
  ASSERT_NE(activator, nullptr);
  EXPECT_TRUE(host::activator::isRunningInsideSpringBoard(activator));
  host::rt::Class* listenerClass = host::rt::defineClass("Listener", nullptr);
  host::activator::receiveEvent.add(listenerClass, [](Object*, Selector, Object*, Object* event) {
    host::activator::setHandled(event, true);
  });
  Object* listener = host::rt::createInstance(listenerClass);
  // Before any listener registers for the name, the event is not delivered.
  EXPECT_FALSE(sim::sendToggleEvent("org.example").delivered);
  host::activator::registerListener(activator, listener, "org.example");
  sim::ToggleEventResult result = sim::sendToggleEvent("org.example");
  EXPECT_TRUE(result.delivered);
  EXPECT_TRUE(result.handled);
  // The listener's class has no abort method, so an aborting event stays unhandled.
  EXPECT_FALSE(sim::sendToggleEvent("org.example", /*abort=*/true).handled);  // no abort method: untouched

  sim::attachProcess(root_, "Preferences");
  EXPECT_FALSE(host::activator::isRunningInsideSpringBoard(host::activator::sharedActivator()));
  // The process is ended before makeDevice builds a device without the activator; reattaching then
  // finds no shared activator.
  sim::endProcess();
  makeDevice({.hasActivator = false});
  sim::attachProcess(root_, "SpringBoard");
  EXPECT_EQ(host::activator::sharedActivator(), nullptr);
}

// These live at namespace scope so that the capture-free implementation can count firings.
int timerFires = 0;
const host::rt::Message<void()> fireAway{"fireAway"};

TEST_F(InteractionTest, TimerClassFiresOnceAndNeverAfterInvalidate) {
  timerFires = 0;
  host::rt::Class* targetClass = host::rt::defineClass("Target", nullptr);
  fireAway.add(targetClass, [](Object*, Selector) { ++timerFires; });
  Object* target = host::rt::createInstance(targetClass);
  // The timer class is found by name; registerTimerClass defines it while the platform classes are
  // registered.
  host::rt::Class* timerClass = host::rt::getClass("PCSimpleTimer");
  ASSERT_NE(timerClass, nullptr);

  host::timer::Timer* first = host::timer::create(timerClass, 60, "org.example", target, fireAway);
  host::timer::scheduleInMainRunLoop(first);
  host::timer::Timer* second = host::timer::create(timerClass, 90, "org.example", target, fireAway);
  host::timer::scheduleInMainRunLoop(second);
  // The 60-second timer is invalidated before it is due, so only the 90-second timer fires. It
  // does not fire at 89 seconds, fires once at 90, and does not fire again in the next 1000
  // seconds.
  host::timer::invalidate(first);
  sim::loop::advance(89);
  EXPECT_EQ(timerFires, 0);
  sim::loop::advance(1);
  EXPECT_EQ(timerFires, 1);
  sim::loop::advance(1000);
  EXPECT_EQ(timerFires, 1);
  host::timer::invalidate(second);  // after firing: no error

  sim::endProcess();
  // On a device without the timer class the lookup gives null, and creating a timer from a null
  // class gives null.
  makeDevice({.hasSimpleTimer = false});
  sim::attachProcess(root_, "SpringBoard");
  EXPECT_EQ(host::rt::getClass("PCSimpleTimer"), nullptr);
  EXPECT_EQ(host::timer::create(nullptr, 1, "x", nullptr, fireAway), nullptr);
}

}  // namespace
