#include "settings/snapshot.h"

#include <utility>

#include "settings/settings_file.h"

namespace orvessa::settings {

void IdentifierList::add(std::string identifier) {
  index_.insert(identifier);
  items_.push_back(std::move(identifier));
}

bool IdentifierList::contains(std::string_view identifier) const { return index_.find(identifier) != index_.end(); }

const FlagField kSnapshotFlags[20] = {
    {key::isOrvessaActive, &SettingsSnapshot::isOrvessaActive},
    {key::isOrvessaInAppActive, &SettingsSnapshot::isOrvessaInAppActive},
    {key::inCall, &SettingsSnapshot::inCall},
    {key::inNoti, &SettingsSnapshot::inNoti},
    {key::hideLS, &SettingsSnapshot::hideLS},
    {key::hideNC, &SettingsSnapshot::hideNC},
    {key::noIcon, &SettingsSnapshot::noIcon},
    {key::vibrateEnabled, &SettingsSnapshot::vibrateEnabled},
    {key::playSound, &SettingsSnapshot::playSound},
    {key::playSound2, &SettingsSnapshot::playSound2},
    {key::noNotiNC, &SettingsSnapshot::noNotiNC},
    {key::enableInApp, &SettingsSnapshot::enableInApp},
    {key::inNotiInApp, &SettingsSnapshot::inNotiInApp},
    {key::inCallInApp, &SettingsSnapshot::inCallInApp},
    {key::iconNoti, &SettingsSnapshot::iconNoti},
    {key::checkApp, &SettingsSnapshot::checkApp},
    {key::ringerMuted, &SettingsSnapshot::ringerMuted},
    {key::videoDetect, &SettingsSnapshot::videoDetect},
    {key::isVideoDetectEnabled, &SettingsSnapshot::isVideoDetectEnabled},
    {key::inCallDetectEnabled, &SettingsSnapshot::inCallDetectEnabled},
};

SettingsSnapshot& snapshot() {
  static SettingsSnapshot instance;
  return instance;
}

void settingsLoad() {
  // A new snapshot replaces the old one whole: lists are never extended in place.
  SettingsSnapshot fresh;
  fresh.promptPending = snapshot().promptPending;

  if (std::optional<host::plist::Dictionary> settings = readSettings()) {
    settings->forEach([&](std::string_view name, host::plist::ValueRef value) {
      if (hasPrefix(name, kMarkerPrefix)) {
        fresh.markerKeys.add(std::string(name));
      } else if (hasPrefix(name, kSilencedPrefix)) {
        std::string app = removeEvery(name, kSilencedPrefix);
        if (value.boolValue()) fresh.silencedApps.add(app);
        fresh.answeredApps.add(std::move(app));
      } else if (hasPrefix(name, kInAppPrefix)) {
        if (value.boolValue()) fresh.inAppApps.add(removeEvery(name, kInAppPrefix));
      }
    });
    for (const FlagField& flag : kSnapshotFlags) fresh.*flag.field = settings->boolValue(flag.key);
    fresh.positionType = settings->intValue(key::positionType);
  }
  snapshot() = std::move(fresh);
}

bool isSilencedApp(const std::optional<std::string>& identifier) {
  return identifier && snapshot().silencedApps.contains(*identifier);
}

bool isAnsweredApp(const std::optional<std::string>& identifier) {
  return identifier && snapshot().answeredApps.contains(*identifier);
}

}  // namespace orvessa::settings
