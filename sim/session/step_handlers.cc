// Which of the session's functions runs each step: one row a step, in the order of the steps table
// (sim/language/commands.cc), so that a step's StepId is its place here.
#include "sim/session/session.h"

namespace sim::cli {
namespace {

using S = Session;
using enum StepId;
using Flow = Session::Flow;
using Report = Session::Report;

constexpr S::Handler input(StepId id, void (S::*act)(const StepCall&), Report report = Report::Changes) {
  return {id, Flow::Input, act, nullptr, false, report};
}
// The scenario's own hand on the files: what it writes is no part of the phone's record.
constexpr S::Handler ownHand(StepId id, void (S::*act)(const StepCall&)) { return {id, Flow::Input, act, nullptr, true}; }
constexpr S::Handler narration(StepId id, void (S::*act)(const StepCall&)) { return {id, Flow::Narration, act}; }
constexpr S::Handler expectation(StepId id, S::Check (S::*check)(const StepCall&)) {
  return {id, Flow::Expectation, nullptr, check};
}

constexpr Report Phone = Report::ChangesAndPhone;

}  // namespace

constexpr std::array<Session::Handler, kStepCount> Session::kHandlers{{
    // The device, before the home screen starts.
    input(DeviceVersion, &S::setDeviceVersion),
    input(DeviceWithout, &S::setDevicePiece),
    input(DeviceWith, &S::setDevicePiece),
    input(DeviceTimezone, &S::setDeviceTimeZone),
    input(DeviceDate, &S::setDeviceDate),
    // The files, written by the scenario's own hand.
    ownHand(Settings, &S::writeSettingsKeys),
    ownHand(SettingsSet, &S::setSettingsKey),
    ownHand(SettingsRemove, &S::removeSettingsKey),
    ownHand(SettingsXml, &S::writeSettingsXml),
    ownHand(SettingsRaw, &S::writeSettingsRaw),
    ownHand(SettingsBinary, &S::writeSettingsBinary),
    ownHand(SettingsMissing, &S::removeSettingsFile),
    ownHand(SettingsBundle, &S::setSettingsBundle),
    ownHand(SettingsFrom, &S::putSettingsFrom),
    ownHand(Translator, &S::writeTranslatorKeys),
    ownHand(PrefsCurrentHost, &S::writeCurrentHostKeys),
    // How the host's own methods answer.
    input(HostSuppressesCentre, &S::answerSuppressesCentre),
    input(HostLightsAndSirens, &S::answerLightsAndSirens),
    // The home-screen process.
    input(Start, &S::startHomeScreen, Phone),
    input(Load, &S::startHomeScreen, Phone),
    input(Launch, &S::finishLaunch, Phone),
    input(Respring, &S::respringFromPane, Phone),
    // What reaches the home screen.
    input(LockscreenBulletin, &S::lockScreenBulletin),
    input(LockscreenAsks, &S::lockScreenAsks),
    input(Banner, &S::banner),
    input(BulletinBanner, &S::bulletinBanner),
    input(CentreBulletin, &S::centreBulletin),
    input(CentreOpen, &S::openCentre),
    input(App, &S::appToFront),
    input(Home, &S::homeToFront),
    input(Lock, &S::lockPhone),
    input(Unlock, &S::unlockPhone),
    input(Message, &S::newMessage),
    input(Toggle, &S::toggle),
    input(ToggleAbort, &S::abortToggle),
    input(Call, &S::incomingCall),
    input(Ringer, &S::moveRinger),
    input(Playback, &S::changePlayback),
    // The switch panel.
    input(Switch, &S::tapSwitch),
    input(SwitchApply, &S::applySwitch),
    input(SwitchProcess, &S::askSwitchProcess),
    // Alerts on screen.
    input(AlertPress, &S::pressAlertButton),
    input(AlertCountdown, &S::setAlertCountDown),
    input(Countdown, &S::startCountDown),
    // The settings pane, a process of its own.
    input(PaneSet, &S::changeFromPane),
    input(PaneRemove, &S::changeFromPane),
    input(PanePost, &S::postFromPane),
    // The home screen's run loop; holding it runs nothing, so there is nothing to report.
    input(RunloopHold, &S::holdRunLoop, Report::Nothing),
    input(RunloopServe, &S::serveRunLoopNow),
    input(RunloopRelease, &S::releaseRunLoop),
    // Time and narration.
    input(Advance, &S::advanceClock),
    narration(Say, &S::say),
    narration(Show, &S::show),
    // Expectations.
    expectation(ExpectFileExists, &S::expectFilePresence),
    expectation(ExpectFileMissing, &S::expectFilePresence),
    expectation(ExpectFile, &S::expectFileKey),
    expectation(ExpectFileWritten, &S::expectFileWritten),
    expectation(ExpectFileUnwritten, &S::expectFileWritten),
    expectation(ExpectFileKeys, &S::expectFileKeys),
    expectation(ExpectTranslator, &S::expectTranslatorKey),
    expectation(ExpectPrefs, &S::expectPrefsKey),
    expectation(ExpectSnapshot, &S::expectSnapshot),
    expectation(ExpectIcon, &S::expectIcon),
    expectation(ExpectPosted, &S::expectPosts),
    expectation(ExpectTotalPosted, &S::expectPosts),
    expectation(ExpectRecorded, &S::expectRecorded),
    expectation(ExpectOrder, &S::expectOrder),
    expectation(ExpectScreen, &S::expectScreen),
    expectation(ExpectAlert, &S::expectAlert),
    expectation(ExpectSwitch, &S::expectSwitchState),
    expectation(ExpectSwitchTitle, &S::expectSwitchTitle),
    expectation(ExpectVibrated, &S::expectVibrations),
    expectation(ExpectTimers, &S::expectTimers),
    expectation(ExpectLaunches, &S::expectLaunches),
    expectation(ExpectClock, &S::expectClock),
    expectation(ExpectHooked, &S::expectHooked),
}};

std::span<const Session::Handler> Session::handlers() {
  // Every step has its handler at its own place, with the function its flow calls: a row added to
  // the steps table without one here, or one here out of order, does not build.
  static_assert(
      [] {
        for (size_t i = 0; i < kStepCount; ++i) {
          const Handler& handler = kHandlers[i];
          if (index(handler.id) != i) return false;
          if (handler.flow == Flow::Expectation ? !handler.check || handler.act : !handler.act || handler.check) return false;
        }
        return true;
      }(),
      "kHandlers holds one handler a step, in StepId order");
  return kHandlers;
}

}  // namespace sim::cli
