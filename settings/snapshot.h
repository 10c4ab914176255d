// The tweak's in-memory record of the settings file, rebuilt whole by every settings load.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orvessa::settings {

// A list of identifiers in the order the file handed them out, with a constant-time membership
// test: it is asked for every bulletin and banner, and may hold thousands of apps.
class IdentifierList {
 public:
  void add(std::string identifier);
  bool contains(std::string_view identifier) const;
  const std::vector<std::string>& items() const { return items_; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::vector<std::string> items_;
  std::unordered_set<std::string, Hash, std::equal_to<>> index_;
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
  int32_t positionType = 0;

  IdentifierList silencedApps;  // "Silenced:" keys whose value reads true
  IdentifierList answeredApps;  // every "Silenced:" key, whatever its value
  IdentifierList inAppApps;     // "inAppVesk:" keys whose value reads true
  IdentifierList markerKeys;    // whole "listItem:" keys, whatever their value

  bool promptPending = false;  // not in the file; no settings load touches it
};

// Each flag with the key it is read from, in the order the load reads them.
struct FlagField {
  std::string_view key;
  bool SettingsSnapshot::*field;
};
extern const FlagField kSnapshotFlags[20];

// The tweak's snapshot, for the life of the process.
SettingsSnapshot& snapshot();

// Rebuilds the snapshot from the settings file. A missing or unreadable file gives every flag
// false, positionType 0 and empty lists; promptPending keeps its value. Reads only.
void settingsLoad();

// Whether the identifier is in silencedApps / answeredApps (exact, case-sensitive). An absent
// identifier is in neither.
bool isSilencedApp(const std::optional<std::string>& identifier);
bool isAnsweredApp(const std::optional<std::string>& identifier);

}  // namespace orvessa::settings
