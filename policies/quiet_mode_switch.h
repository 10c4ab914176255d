// The one way the home screen switches quiet mode by itself: the toggle event, the ringer switch and
// a quiet-hours boundary all go through switchQuietMode. What each does besides setting the mode is
// a row of data, so the switches can be read side by side.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "host/plist.h"

namespace orvessa::policies {

// What a switch does to the status-bar icon on its way on or off.
enum class IconRule : uint8_t {
  ShowIfWanted,  // with noIcon: image "Orvessa", then visible
  HideAlways,    // hidden whatever noIcon says
  HideIfWanted,  // with noIcon: image "Orvessa", then hidden
};

struct QuietSwitch {
  std::string_view name;
  bool writesFirst;          // the file is written before the snapshot, the icon and the rest
  bool replacesUnreadable;   // an unreadable settings file is kept aside and replaced by one with the mode
  bool armsCallDetection;    // with inCall, the snapshot's call detection follows the mode
  bool writesCallDetection;  // ... and so does the file's, so that the reload after the post keeps it
  bool vibrates;             // with vibrateEnabled
  IconRule iconOn, iconOff;
  bool posts;                // the change notification, after everything else
};

// clang-format off
//                                                             file    unreadable  call detection   vibrates icon on                 icon off                posts
//                                              name           first   replaced    arms   writes
inline constexpr QuietSwitch kToggle{           "toggle",      false,  true,       true,  false,    true,    IconRule::ShowIfWanted, IconRule::HideAlways,   false};
inline constexpr QuietSwitch kRingerFollow{     "ringer",      true,   false,      false, false,    false,   IconRule::ShowIfWanted, IconRule::HideIfWanted, true};
inline constexpr QuietSwitch kQuietHoursBoundary{"quiet hours", true,   false,      true,  true,     false,   IconRule::ShowIfWanted, IconRule::HideIfWanted, true};
// clang-format on

// Sets quiet mode to `on` as `how` says. `alsoWrite`, when given, adds the caller's own keys to the
// same write of the settings file. `mode`, when given, names the mode switched (empty: the default
// mode) and is written as activeMode (removed for the default mode); the snapshot then takes that
// mode's policy from the file just written, before anything else below reads it. Without it the
// mode stays the one activeMode names. In order: the file (first or last, by the row), the
// snapshot's mode, the icon on the way off, call detection, the vibration, the icon on the way on,
// the refused callers forgotten when quiet mode ended, the post.
void switchQuietMode(const QuietSwitch& how, bool on, const std::function<void(host::plist::Dictionary&)>& alsoWrite = {},
                     std::optional<std::string_view> mode = std::nullopt);

}  // namespace orvessa::policies
