/*
 * Turns settings state into the short texts a step view carries. snapshotLine sums up a snapshot
 * on one line, for example "quiet ON · flags (none) · position 0 · silenced 2 · answered 0 ·
 * in-app 0 · markers 0". readEntries lists a property-list file key by key as text, so two
 * readings can be compared entry by entry.
 */
#include "sim/session/step_view.h"

#include "host/plist.h"
#include "sim/language/outside_text.h"

namespace sim::cli {

std::string snapshotLine(const orvessa::settings::SettingsSnapshot& snapshot) {
  std::string line = snapshot.isOrvessaActive ? "quiet ON" : "quiet off";
  std::string flags;
  // isOrvessaActive is skipped because the line already opens with it; each other flag whose
  // member is true is added after a space, in the table's order.
  for (const auto& flag : orvessa::settings::kSnapshotFlags)
    if (flag.key != "isOrvessaActive" && snapshot.*flag.field) flags += " " + std::string(flag.key);
  line += " \u00b7 flags" + (flags.empty() ? std::string(" (none)") : flags);
  line += " \u00b7 position " + std::to_string(snapshot.positionType);
  line += " \u00b7 silenced " + std::to_string(snapshot.silencedApps.size());
  line += " \u00b7 answered " + std::to_string(snapshot.answeredApps.size());
  line += " \u00b7 in-app " + std::to_string(snapshot.inAppApps.size());
  line += " \u00b7 markers " + std::to_string(snapshot.markerKeys.size());
  if (snapshot.promptPending) line += " \u00b7 prompt pending";
  if (!snapshot.activeMode.empty()) line += " \u00b7 mode " + shown(snapshot.activeMode);
  return line;
}

FileEntries readEntries(std::string_view systemPath) {
  FileEntries entries;
  // A file that cannot be read gives no dictionary, and the map stays empty.
  if (auto dict = host::plist::readDictionary(systemPath))
    dict->forEach([&](std::string_view key, host::plist::ValueRef value) { entries[std::string(key)] = value.describe(); });
  return entries;
}

}  // namespace sim::cli
