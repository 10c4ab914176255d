// Text pictures of what the simulated phone shows. Every text from outside in them (identifiers,
// keys, values, titles) is shown escaped (vocabulary.h, shown()).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/snapshot.h"
#include "sim/device/home_screen.h"
#include "sim/language/style.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "sim/platform/services/status_bar_view.h"
#include "sim/session/step_view.h"

namespace sim::cli {

// The virtual time as the user reads it: "+1h30m (5400 s)".
std::string virtualTimeText(double seconds);

// The status bar with its clock (as the device shows it: PhoneView::clockShown) and the icon at its
// side (none when absent or hidden).
std::string drawStatusBar(const std::optional<StatusIcon>& icon, const std::string& clock, const Style& style);

// The snapshot's flags that are on, positionType and the four lists.
std::string describeSnapshot(const orvessa::settings::SettingsSnapshot& snapshot, const Style& style);

// What the report last showed of the screens: how far each list was seen (the lists only grow
// while one home screen lives), the switches and the app in front. Kept instead of copies of the
// lists, so that a step costs the same however long the run.
struct ScreenMarks {
  size_t lockScreen = 0, centre = 0, banners = 0;
  bool ringerMuted = false, playing = false;
  std::optional<std::string> front;
  bool locked = true, centreOpen = false;
  PhoneView::Call call = PhoneView::Call::None;
  std::optional<std::string> caller;
  std::vector<std::optional<std::string>> missedCalls;  // a few at most: the view keeps the newest
  size_t missedEarlier = 0;
  std::optional<std::string> bannerUp;
  bool seen = false;  // taken from a running home screen: before that, every list is new
};
ScreenMarks marksOf(const PhoneView& phone);
// The screens that changed since `before`: lock screen, notification centre, banners (each with
// its newest entries), ringer, playback, the app in front, whether the phone is locked, the
// notification centre pulled down, a call and its caller, the missed calls, and the banner on screen. Empty when none did.
std::string drawScreens(const ScreenMarks& before, const PhoneView& after, const Style& style);

// The whole phone for `show`: the status bar, the virtual time, the app in front, the lock screen,
// the notification centre, the newest banner, the ringer and playback, and the alert on top.
std::string drawPhone(const PhoneView& phone, const Style& style);

// The alert on top (the oldest) as a box with its buttons by index; a line when none is left.
std::string drawAlert(const std::vector<AlertOnScreen>& alerts, const Style& style);

// "+ key = value", "- key", "~ key = old -> new", one line each (styled, no newline); none when
// nothing changed.
std::vector<std::string> diffEntries(const FileEntries& before, const FileEntries& after, const Style& style);

}  // namespace sim::cli
