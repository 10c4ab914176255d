/*
 * Builds the live page's Settings panel: a fixed table of option groups, each option a key with a
 * label and a control kind, plus a separate list of keys the tweak writes itself.
 * settingsPanelJson turns both into one JSON text, looking up each option's meaning in the
 * settings vocabulary through knownKeyFor. Both tables are function-local statics, so they are
 * built on first use and the references handed out stay valid for the whole run.
 */
#include "sim/views/settings_panel.h"

#include "sim/language/settings_keys.h"
#include "sim/views/phone_view.h"

namespace sim::cli {

// Groups and options keep the order they are shown in. Each key must be a known key or a family's
// prefix, and no key may appear twice here or also in tweakStateKeys; the panel test checks all of
// this against the vocabulary.
const std::vector<PanelGroup>& settingsPanelGroups() {
  // The string_views in the table point at string literals, so they never dangle.
  static const std::vector<PanelGroup> groups = {
      {"Quiet mode",
       {{"isOrvessaActive", "Quiet mode is on", "bool"},
        {"vibrateEnabled", "Vibrate when quiet mode changes", "bool"},
        {"ringerMuted", "The ringer switch turns quiet mode on and off", "bool"}}},
      {"What is held back, and where",
       {{"hideLS", "Hold back silenced apps' bulletins from the lock screen", "bool"},
        {"playSound", "A bulletin held back from the lock screen still sounds", "bool"},
        {"inNoti", "Hold back silenced apps' banners", "bool"},
        {"playSound2", "A banner held back still sounds", "bool"},
        {"noNotiNC", "Keep silenced apps out of the notification centre", "bool"},
        {"hideNC", "The lock screen hides the notification centre", "bool"},
        {"checkApp", "Ask whether to silence an app that comes to the front", "bool"},
        {"silenceAll", "Hold back every app, as if each were silenced", "bool"},
        {"Silenced:", "Silenced apps", "family"}}},
      {"Calls", {{"inCall", "Quiet mode keeps calls away", "bool"}}},
      {"Callers",
       {{"repeatedCalls", "A second call within three minutes rings", "bool"},
        {"allowedMessages", "Messages from these callers come through", "bool"},
        {"timeSensitive", "Time-sensitive notifications come through", "bool"},
        {"Allowed:", "Callers who always ring", "family"}}},
      {"In-app and playback",
       {{"enableInApp", "Quiet while a chosen app is in front", "bool"},
        {"inNotiInApp", "In-app: hold back bulletin banners", "bool"},
        {"inCallInApp", "In-app: keep calls away", "bool"},
        {"videoDetect", "Follow media playback", "bool"},
        {"inAppVesk:", "Apps that turn in-app mode on", "family"}}},
      {"The icon",
       {{"noIcon", "Show the icon while quiet", "bool"},
        {"iconNoti", "Mark held-back bulletins on the icon", "bool"},
        {"positionType", "The icon's place (0 right, 1 left)", "int"}}},
      {"Quiet hours",
       {{"quietHours", "Quiet hours are on", "bool"},
        {"quietHoursStart", "Begin at", "clock"},
        {"quietHoursEnd", "End at", "clock"},
        {"quietHoursDays", "On", "days"}}},
      {"Named modes",
       {{"activeMode", "The mode on, or on next (its name)", "text"},
        {"mode:", "The modes' own settings", "mode"}}},
  };
  return groups;
}

// These keys are only shown as state and never offered as options; each must be one the vocabulary
// marks as written by the tweak.
const std::vector<std::string_view>& tweakStateKeys() {
  static const std::vector<std::string_view> keys = {"inCallDetectEnabled", "isOrvessaInAppActive",
                                                     "isVideoDetectEnabled", "quietHoursApplied", "listItem:"};
  return keys;
}

// Writes the JSON by hand. Every text goes through jsonString, and a comma is put before each
// group or option except the first. For two groups the result is
// {"groups":[{...},{...}],"state":[...]}.
std::string settingsPanelJson() {
  std::string json = "{\"groups\":[";
  bool firstGroup = true;
  for (const PanelGroup& group : settingsPanelGroups()) {
    json += std::string(firstGroup ? "" : ",") + "{\"title\":" + jsonString(group.title) + ",\"options\":[";
    firstGroup = false;
    bool firstOption = true;
    for (const PanelOption& option : group.options) {
      // An option with no vocabulary entry does not stop the output; its meaning is written as an
      // empty JSON string.
      const KnownKey* known = knownKeyFor(option.key);
      json += std::string(firstOption ? "" : ",") + "{\"key\":" + jsonString(option.key) + ",\"label\":" +
              jsonString(option.label) + ",\"control\":" + jsonString(option.control) +
              ",\"meaning\":" + jsonString(known ? known->meaning : std::string_view()) + "}";
      firstOption = false;
    }
    json += "]}";
  }
  json += "],\"state\":[";
  // The leading comma is skipped only for index 0. For the five state keys this gives five quoted
  // names separated by commas.
  for (size_t i = 0; i < tweakStateKeys().size(); ++i) json += (i ? "," : "") + jsonString(tweakStateKeys()[i]);
  return json + "]}";
}

}  // namespace sim::cli
