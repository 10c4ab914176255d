// The settings file shared by both deliverables: where it is, its keys, and the one way every
// writer changes it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/plist.h"

namespace orvessa::settings {

inline constexpr std::string_view kSettingsPath = "/var/mobile/Library/Preferences/org.tallowgate.orvessa.plist";
inline constexpr std::string_view kTranslatorPath =
    "/var/mobile/Library/Preferences/org.tallowgate.orvessa.translator.plist";
inline constexpr std::string_view kDomain = "org.tallowgate.orvessa";

// Key families: a prefix followed by an app's bundle identifier (for markers, a bulletin's
// section identifier).
inline constexpr std::string_view kSilencedPrefix = "Silenced:";
inline constexpr std::string_view kInAppPrefix = "inAppVesk:";
inline constexpr std::string_view kMarkerPrefix = "listItem:";
inline constexpr std::string_view kAllowedPrefix = "Allowed:";  // a caller who passes quiet mode

namespace key {
inline constexpr std::string_view isOrvessaActive = "isOrvessaActive";
inline constexpr std::string_view isOrvessaInAppActive = "isOrvessaInAppActive";
inline constexpr std::string_view inCall = "inCall";
inline constexpr std::string_view inNoti = "inNoti";
inline constexpr std::string_view hideLS = "hideLS";
inline constexpr std::string_view hideNC = "hideNC";
inline constexpr std::string_view noIcon = "noIcon";
inline constexpr std::string_view vibrateEnabled = "vibrateEnabled";
inline constexpr std::string_view playSound = "playSound";
inline constexpr std::string_view playSound2 = "playSound2";
inline constexpr std::string_view noNotiNC = "noNotiNC";
inline constexpr std::string_view enableInApp = "enableInApp";
inline constexpr std::string_view inNotiInApp = "inNotiInApp";
inline constexpr std::string_view inCallInApp = "inCallInApp";
inline constexpr std::string_view iconNoti = "iconNoti";
inline constexpr std::string_view checkApp = "checkApp";
inline constexpr std::string_view ringerMuted = "ringerMuted";
inline constexpr std::string_view videoDetect = "videoDetect";
inline constexpr std::string_view isVideoDetectEnabled = "isVideoDetectEnabled";
inline constexpr std::string_view inCallDetectEnabled = "inCallDetectEnabled";
inline constexpr std::string_view positionType = "positionType";
inline constexpr std::string_view repeatedCalls = "repeatedCalls";
}  // namespace key

// The whole file as a dictionary; nothing when it is missing or cannot be read.
std::optional<host::plist::Dictionary> readSettings();

// What this process last read from or wrote to the settings file is kept, with that file's
// identity, for as long as the file on disk keeps it: a process that has just written the file
// does not read and parse its own bytes again. Another writer's file, or an edit in place, gives
// the file another identity and is read as ever. (Where the file system's times are too coarse to
// tell two writes apart, the identity holds a checksum of the bytes: see host::plist::FileIdentity.)
//
// The file's dictionary for reading: the kept one when the file is still the one it came from,
// else the file read now (and kept). Null when the file is missing or cannot be read. Valid until
// the next call of these functions.
const host::plist::Dictionary* currentSettings();

// The file's dictionary taken out for a change, with the identity of the file it came from (none
// when the file is missing or unreadable): the kept one when still current, else read now. Give it
// back with keepSettings once it is written, or drop it.
struct TakenSettings {
  std::optional<host::plist::Dictionary> dict;
  std::optional<host::plist::FileIdentity> identity;
  std::string reason;  // why it is missing, when the file exists but cannot be read
};
TakenSettings takeSettings();
// The dictionary that the file with this identity holds, kept for the next reader or writer.
void keepSettings(host::plist::Dictionary&& dict, const host::plist::FileIdentity& identity);
// Writes `dict` as the whole settings file and keeps it; false (nothing kept) when not written.
// The file is replaced only while it is still the one `dict` was read from (`readFrom`; none when
// there was no file): `changed` (if given) says that another writer's change came in between, and
// the caller reads again and redoes its change (at most host::files::rewriteAttempts() times)
// rather than overwrite it. Under the write lock that happens only when a writer that waited the
// lock out, or one that takes no lock, wrote meanwhile.
bool writeAndKeep(host::plist::Dictionary&& dict, const std::optional<host::plist::FileIdentity>& readFrom,
                  bool* changed = nullptr, std::string* reason = nullptr);

// What a writer does when the file exists but cannot be read.
enum class WhenUnreadable {
  Keep,     // leave it untouched: whatever it still holds may be recovered
  Replace,  // write a new file holding only the writer's keys
};

enum class WriteResult { Written, Created, KeptUnreadable, Failed };

// Read-modify-write: reads the whole file, lets `change` set or remove the writer's own keys,
// and writes the whole dictionary back atomically, holding the file's write lock from the read to
// the rename so that the project's other writers lose nothing. A missing file is created holding
// only what `change` sets. An unreadable file that is replaced has its bytes kept beside it first;
// when they cannot be kept, it is not replaced (Failed). Unless the result is Written or Created,
// `reason` (if given) says what was not stored and why, naming the file.
WriteResult modifySettings(const std::function<void(host::plist::Dictionary&)>& change,
                           WhenUnreadable unreadable = WhenUnreadable::Keep, std::string* reason = nullptr);

// A plain, case-sensitive comparison of the key's first characters.
bool hasPrefix(std::string_view key, std::string_view prefix);

// The key with every occurrence of `text` removed, wherever it stands.
std::string removeEvery(std::string_view key, std::string_view text);

// "listItem:" followed by the section identifier.
std::string markerKey(std::string_view sectionIdentifier);

}  // namespace orvessa::settings
