#include "settings/settings_file.h"

namespace orvessa::settings {

std::optional<host::plist::Dictionary> readSettings() { return host::plist::readDictionary(kSettingsPath); }

WriteResult modifySettings(const std::function<void(host::plist::Dictionary&)>& change, WhenUnreadable unreadable) {
  std::optional<host::plist::Dictionary> settings = readSettings();
  WriteResult success = WriteResult::Written;
  if (!settings) {
    if (host::plist::fileExists(kSettingsPath) && unreadable == WhenUnreadable::Keep) return WriteResult::KeptUnreadable;
    settings.emplace();
    success = WriteResult::Created;
  }
  change(*settings);
  return host::plist::writeDictionary(*settings, kSettingsPath) ? success : WriteResult::Failed;
}

bool hasPrefix(std::string_view key, std::string_view prefix) { return key.starts_with(prefix); }

std::string removeEvery(std::string_view key, std::string_view text) {
  if (text.empty()) return std::string(key);
  std::string result;
  result.reserve(key.size());
  size_t from = 0;
  for (size_t at; (at = key.find(text, from)) != std::string_view::npos; from = at + text.size())
    result.append(key.substr(from, at - from));
  result.append(key.substr(from));
  return result;
}

std::string markerKey(std::string_view sectionIdentifier) {
  std::string marker(kMarkerPrefix);
  marker.append(sectionIdentifier);
  return marker;
}

}  // namespace orvessa::settings
