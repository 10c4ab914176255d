// The keys of named modes: `mode:NAME/KEY` for a mode's own settings, `activeMode` for the mode
// on, and the rules a mode's name keeps. Both deliverables and every front end read them alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/plist.h"

namespace orvessa::settings {

inline constexpr std::string_view kModePrefix = "mode:";

namespace key {
inline constexpr std::string_view activeMode = "activeMode";    // string: the mode on (or next on)
inline constexpr std::string_view silenceAll = "silenceAll";    // bool: every app is held back
inline constexpr std::string_view allowedMessages = "allowedMessages";  // bool: Allowed: people's messages pass
inline constexpr std::string_view timeSensitive = "timeSensitive";      // bool: time-sensitive bulletins pass
inline constexpr std::string_view modeImage = "image";          // string, in a mode only: the status-bar image
}  // namespace key

// Names come from outside (the file, a pane): a name is 1 to kLongestModeName bytes of valid UTF-8
// with no control character (C0, DEL, C1) and no '/', which ends the name in a key. A key whose
// name breaks this is not a mode's and is ignored.
inline constexpr size_t kLongestModeName = 64;
// Modes read from one file; the keys of any further mode are ignored, so a hostile file costs a
// bounded amount of memory per load beyond its walk.
inline constexpr size_t kMostModes = 32;

bool isValidModeName(std::string_view name);

// A key `mode:NAME/KEY` split into its mode's name and the key it sets; nothing for any other key
// or for a name that is not valid.
struct ModeKey {
  std::string_view mode;
  std::string_view key;
};
std::optional<ModeKey> splitModeKey(std::string_view key);
std::string modeKey(std::string_view mode, std::string_view key);

// The flags a mode may set.
inline constexpr std::string_view kModeFlagKeys[] = {"hideLS",  "inNoti",        "noNotiNC",        "hideNC",
                                                     "playSound", "playSound2",  "inCall",          "repeatedCalls",
                                                     "silenceAll", "allowedMessages", "timeSensitive"};

// Whether a mode may set `key` (one of its flags, its schedule's keys, its image, a Silenced: or
// Allowed: key). Other keys inside a mode are kept by the file and read by nobody.
bool isModeSetting(std::string_view key);

// The name `activeMode` holds in `settings` (empty when absent or not a string).
std::string_view activeModeIn(const host::plist::Dictionary& settings);

// A flag as the mode `mode` reads it: its own key when it sets one, else the top level's (the
// default mode, "", reads the top level).
bool modeFlagIn(const host::plist::Dictionary& settings, std::string_view mode, std::string_view flag);

}  // namespace orvessa::settings
