#include "policies/markers.h"

#include <string>
#include <vector>

#include "host/file_lock.h"
#include "host/plist.h"
#include "host/preferences.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"
#include "indicator/indicator.h"
#include "indicator/item_bar.h"

namespace orvessa::policies {

using settings::kDomain;

void markHeldBack(std::optional<std::string_view> section, MarkerStores stores) {
  indicator::show(orvessaItemBar, indicator::kHeldBackImage);
  // A marker the file cannot carry would make the settings file unreadable for every reader, so
  // neither the file nor the preference domain (whose any-host store is that file) gets it.
  const std::optional<std::string> marker = section ? std::optional(settings::markerKey(*section)) : std::nullopt;
  if (marker && host::plist::canCarry(*marker)) {
    settings::modifySettings([&](host::plist::Dictionary& file) { file.setBool(*marker, true); });
    if (stores == MarkerStores::FileAndPreferences) {
      host::prefs::setAppValue(*marker, true, kDomain);
      host::prefs::appSynchronize(kDomain);
    }
  }
  settings::postSettingsChanged();
}

void clearMarkers() {
  std::vector<std::string> cleared;
  {
    // Not through modifySettings: clearing must never create a file that was missing. The lock
    // covers only the file's own read-modify-write; the current-host store comes after it.
    host::files::WriteLock lock(settings::kSettingsPath);
    indicator::show(orvessaItemBar, settings::snapshot().quietImage);
    bool changed = true;
    for (int attempt = 0; changed && attempt < host::files::rewriteAttempts(); ++attempt) {
      settings::TakenSettings taken = settings::takeSettings();
      changed = false;
      // Only what the last read found leaves the current-host store.
      cleared.clear();
      if (!taken.dict) break;
      for (const std::string& key : taken.dict->keys()) {
        if (!settings::hasPrefix(key, settings::kMarkerPrefix)) continue;
        taken.dict->remove(key);
        cleared.push_back(key);
      }
      lock.tryNow();
      settings::writeAndKeep(std::move(*taken.dict), taken.identity, &changed);
    }
  }
  for (const std::string& key : cleared) {
    host::prefs::setValue(key, std::nullopt, kDomain, host::prefs::HostScope::CurrentHost);
    host::prefs::synchronize(kDomain, host::prefs::HostScope::CurrentHost);
  }
  settings::postSettingsChanged();
}

}  // namespace orvessa::policies
