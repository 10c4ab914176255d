#include "settings/settings_file.h"

#include "host/file_lock.h"

namespace orvessa::settings {
namespace {

void say(std::string* reason, std::string text) {
  if (reason) *reason = std::string(kSettingsPath) + ": " + std::move(text);
}

}  // namespace

std::optional<host::plist::Dictionary> readSettings() { return host::plist::readDictionary(kSettingsPath); }

WriteResult modifySettings(const std::function<void(host::plist::Dictionary&)>& change, WhenUnreadable unreadable,
                           std::string* reason) {
  // From the read to the rename, so that a writer of the project's in another process cannot slip
  // its change in between and have it overwritten.
  const host::files::WriteLock lock(kSettingsPath);
  std::string why;
  std::optional<host::plist::Dictionary> settings = host::plist::readDictionary(kSettingsPath, &why);
  WriteResult success = WriteResult::Written;
  if (!settings) {
    if (host::plist::fileExists(kSettingsPath)) {
      if (unreadable == WhenUnreadable::Keep) {
        say(reason, "cannot be read (" + why + "); left untouched");
        return WriteResult::KeptUnreadable;
      }
      // The bytes may be one stray byte from readable: they go beside the file before it is replaced.
      std::string copyWhy;
      if (!host::plist::keepUnreadableCopy(kSettingsPath, &copyWhy)) {
        say(reason, "cannot be read (" + why + ") and " + copyWhy + "; left untouched");
        return WriteResult::Failed;
      }
    }
    settings.emplace();
    success = WriteResult::Created;
  }
  change(*settings);
  if (!host::plist::writeDictionary(*settings, kSettingsPath, &why)) {
    say(reason, "not written: " + why);
    return WriteResult::Failed;
  }
  return success;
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
