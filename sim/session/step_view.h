// What one step of a session shows: the phone as it stands after the step, and what the step
// changed on the way. Gathered once per step by the session; the text report, the storyboard and
// the live page all draw from it, so they never disagree about what the phone showed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/snapshot.h"
#include "sim/device/home_screen.h"
#include "sim/language/script.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "sim/platform/services/status_bar_view.h"

namespace sim::cli {

// Every key of a property-list file with its value as text; empty when the file cannot be read.
using FileEntries = std::map<std::string, std::string>;
FileEntries readEntries(std::string_view systemPath);

// One line: the mode, the flags that are on, and the lists' sizes.
std::string snapshotLine(const orvessa::settings::SettingsSnapshot& snapshot);

// The phone at one moment.
struct PhoneView {
  bool running = false;    // a home-screen process is up (the tweak may still be loading)
  double clock = 0;        // the device's clock, in seconds since it was made: for durations
  // The device's wall clock (its date and zone, plus the clock) as it shows it, read from its
  // calendar when the view is gathered: the views draw these and never work a time out themselves.
  std::string clockShown;  // the clock face of the status bar and the lock screen: "22:05"
  std::string dateShown;   // the same moment in full: "Mon 2027-01-04 22:05 CET"
  std::optional<StatusIcon> icon;
  // Lock screen, centre, banners (the newest kScreenTail of each; the counts before them below, so
  // that gathering a step costs the same however long the run), ringer, playback.
  static constexpr size_t kScreenTail = 8;
  device::PhoneState screens;
  size_t lockScreenEarlier = 0, centreEarlier = 0, bannersEarlier = 0;
  size_t bannerCount() const { return bannersEarlier + screens.banners.size(); }
  std::optional<std::string> frontApp;   // none: the home screen is in front
  bool centreOpen = false;               // the user pulled the notification centre down
  // An incoming call as the user meets it: ringing (the in-call screen appeared) through the step
  // that brought it, missed when the tweak kept it away (nothing rang, no screen appeared).
  enum class Call : uint8_t { None, Ringing, Missed };
  Call call = Call::None;
  // Who called, as the network gave it (outside text: drawn through the one escaping); none: the
  // network gave no caller.
  std::optional<std::string> caller;
  // Calls missed, the newest kScreenTail of them (missedEarlier before): those missed on a locked
  // phone stay on its lock screen until it is unlocked; one missed on an unlocked phone shows through
  // the step that brought it.
  std::vector<std::optional<std::string>> missedCalls;
  size_t missedEarlier = 0;
  // The newest banner while it is on screen: for kBannerSeconds of virtual time after it came.
  static constexpr double kBannerSeconds = 5;
  std::optional<std::string> bannerUp;
  std::vector<AlertOnScreen> alerts;     // oldest (on top) first
  std::optional<double> nextTimer;       // when the next armed timer fires: the count-down's end
  std::string nextTimerShown;            // that moment on the clock face: "23:30"
  std::optional<double> nextBoundary;    // when quiet hours' timer fires, on the same clock
  std::string nextBoundaryText;          // that moment as the device shows it: "Mon 2027-01-04 22:00 UTC"
  // With named modes defined and quiet mode on: the mode and until when ("Sleep until 07:00"), as
  // the status bar and the lock screen say it. Text from the file: escaped wherever drawn.
  std::string modeShown;
  bool hasSnapshot = false;              // the tweak offered its snapshot
  bool quietMode = false;                // the snapshot's isOrvessaActive
  std::string snapshot;                  // snapshotLine(), empty without a snapshot
  std::optional<orvessa::settings::SettingsSnapshot> settings;  // the snapshot itself, for `show`
  FileEntries file;                      // the settings file, key by key; empty when unreadable
  bool fileExists = false;
};

// One step: what it changed and the phone after it.
struct StepView {
  FileEntries fileBefore;                                  // the settings file before the step
  std::vector<std::pair<std::string, uint64_t>> posted;   // short name, how many times
  uint64_t vibrations = 0;
  std::string answer;                  // what the step itself answered (a state query)
  std::vector<std::string> recorded;   // what the phone recorded during the step
  bool snapshotChanged = false;
  size_t bannersBefore = 0;            // how many banners were shown before: later ones came with this step
  bool drawStatusBar = false;          // the text report draws the status bar for this step
  PhoneView before;                    // the phone as the previous report left it
  PhoneView phone;

  // The banner the step presented, the newest when it presented several.
  std::optional<std::string> newBanner() const {
    if (phone.bannerCount() <= bannersBefore || phone.screens.banners.empty()) return std::nullopt;
    return phone.screens.banners.back();
  }
};

// After every step, how it went. `view` is set for the steps that ran on the phone (inputs and
// setting-up steps), null for expectations, `say`, and steps that stopped with an error.
struct StepOutcome {
  enum class Kind { Input, Expectation, Say, Show };
  StepOutcome(const Step& step, Kind kind) : step(step), kind(kind) {}
  const Step& step;
  Kind kind;
  bool error = false;
  std::string message;                 // the error, or the heading of a `say`
  bool failed = false;                 // an expectation that did not hold
  std::string expected, actual;
  const StepView* view = nullptr;
};

class StepObserver {
 public:
  virtual ~StepObserver() = default;
  virtual void stepDone(const StepOutcome& outcome) = 0;
};

}  // namespace sim::cli
