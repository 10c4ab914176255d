// The tweak's in-memory record of the settings file, brought up to date by every settings load.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/quiet_hours.h"

namespace orvessa::settings {

// A list of identifiers in the order the file handed them out, with a constant-time membership
// test: it is asked for every bulletin and banner, and may hold thousands of apps. The identifiers
// lie end to end in one buffer, found through an open-addressing table of their positions, so a
// list costs little beyond its text and building one allocates only as its buffers grow.
class IdentifierList {
 public:
  void add(std::string_view identifier);
  // Once the last identifier is in: gives back the buffers' spare room and makes the table in one
  // pass. Until then contains() looks through the whole list; later adds keep the table.
  void finish();
  // Empties the list but keeps its buffers, for a list of about the same size to fill again.
  void clear();
  bool contains(std::string_view identifier) const;
  std::string_view operator[](size_t index) const;
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // Every identifier as a string, in list order, for the tools and tests; made on first use.
  const std::vector<std::string>& items() const;

 private:
  void index(size_t slots);
  void insert(uint64_t slot);
  std::vector<char> text_;      // a vector: moving a short string in would keep the old buffer
  std::vector<uint32_t> ends_;  // where each identifier ends in text_
  // Empty (0), or the upper half of the identifier's hash above its position + 1. The table is a
  // power of two at most three quarters full; the hash half picks the first slot, so growing
  // needs no text.
  std::vector<uint64_t> slots_;
  mutable std::vector<std::string> items_;
  mutable bool itemsMade_ = false;
};

struct SettingsSnapshot {
  bool isOrvessaActive = false;
  bool isOrvessaInAppActive = false;
  bool inCall = false;
  bool inNoti = false;
  bool hideLS = false;
  bool hideNC = false;
  bool noIcon = false;
  bool vibrateEnabled = false;
  bool playSound = false;
  bool playSound2 = false;
  bool noNotiNC = false;
  bool enableInApp = false;
  bool inNotiInApp = false;
  bool inCallInApp = false;
  bool iconNoti = false;
  bool checkApp = false;
  bool ringerMuted = false;
  bool videoDetect = false;
  bool isVideoDetectEnabled = false;
  bool inCallDetectEnabled = false;
  bool silenceAll = false;       // every app's bulletins are held back, as if each were silenced
  bool allowedMessages = false;  // a bulletin from an allowed person (an "Allowed:" caller) passes
  bool timeSensitive = false;    // a bulletin marked time-sensitive passes
  int32_t positionType = 0;

  IdentifierList silencedApps;  // "Silenced:" keys whose value reads true
  IdentifierList answeredApps;  // every "Silenced:" key, whatever its value
  IdentifierList inAppApps;     // "inAppVesk:" keys whose value reads true
  IdentifierList markerKeys;    // whole "listItem:" keys, whatever their value

  // Callers who still ring while quiet mode keeps calls away: "Allowed:" keys whose value reads
  // true, each the key after its prefix. And whether a caller's second call soon after a refused
  // one rings ("repeatedCalls").
  IdentifierList allowedCallers;
  bool repeatedCalls = false;
  QuietHours quietHours;  // the schedule's keys, and the last boundary the tweak applied

  // Named modes (settings/modes.h). The flags and lists above are already the mode's own while one
  // is on: a hooked call looks up nothing more than without modes.
  std::string activeMode;                   // the mode named by activeMode, when defined; empty: the default mode
  std::string quietImage = "Orvessa";       // the status-bar image quiet mode shows
  struct NamedSchedule {
    std::string mode;
    QuietHours schedule;
  };
  std::vector<NamedSchedule> modeSchedules;  // every defined mode's schedule, in the file's order
  bool modesDefined = false;

  bool promptPending = false;  // not in the file; no settings load touches it

  // Which settings load made the lists; 0 for a snapshot put in place by hand, which the next load
  // rebuilds whole.
  uint64_t loadNumber = 0;
};

// What the snapshot reads from the file, key by key. A new key is one row in one of these tables
// (and its field above); the whole load and the load that catches up on this process's own edits
// both read them.
//
// Each flag with the key it is read from, in the order the load reads them: a boolean read as the
// platform reads one, false when absent.
struct FlagField {
  std::string_view key;
  bool SettingsSnapshot::*field;
};
extern const FlagField kSnapshotFlags[24];
// Each integer with its key: intValue, 0 when absent.
struct IntegerField {
  std::string_view key;
  int32_t SettingsSnapshot::*field;
};
extern const IntegerField kSnapshotIntegers[1];
// Each key family: the prefix, the list that takes the identifier of every key of the family
// (`every`, or nullptr) and the one that takes it only when the value reads true (`whenTrue`, or
// nullptr). The identifier is the key with every occurrence of the prefix removed, or the whole key
// (`wholeKey`). A key belongs to the first family whose prefix it starts with.
struct FamilyField {
  std::string_view prefix;
  IdentifierList SettingsSnapshot::*every;
  IdentifierList SettingsSnapshot::*whenTrue;
  bool wholeKey;
  bool leadingOnly = false;  // only the prefix at the key's start is taken off the identifier
};
extern const FamilyField kSnapshotFamilies[4];

// The tweak's snapshot, for the life of the process.
SettingsSnapshot& snapshot();
// The name the tweak offers its snapshot under, for whoever inspects the process.
inline constexpr std::string_view kSnapshotInspectionName = "org.tallowgate.orvessa.snapshot";

// Rebuilds the snapshot from the settings file. A missing or unreadable file gives every flag
// false, positionType 0 and empty lists; promptPending keeps its value. Reads only.
// When the file is still the dictionary this process last loaded from, changed since only by this
// process's own edits (the load that its own post brings), the snapshot catches up by the keys
// edited instead of a walk of every key; it ends exactly as the walk would leave it.
void settingsLoad();

// Whether the identifier is in silencedApps (or every app is held back: silenceAll) / answeredApps
// (exact, case-sensitive). An absent identifier is in neither.
bool isSilencedApp(std::optional<std::string_view> identifier);
bool isAnsweredApp(std::optional<std::string_view> identifier);

}  // namespace orvessa::settings
