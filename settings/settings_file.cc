#include "settings/settings_file.h"

#include "host/file_lock.h"

namespace orvessa::settings {
namespace {

void say(std::string* reason, std::string text) {
  if (reason) *reason = std::string(kSettingsPath) + ": " + std::move(text);
}

}  // namespace

std::optional<host::plist::Dictionary> readSettings() { return host::plist::readDictionary(kSettingsPath); }

namespace {

struct Kept {
  std::optional<host::plist::Dictionary> dict;
  host::plist::FileIdentity identity;
};

Kept& kept() {
  static Kept state;
  return state;
}

// Whether the kept dictionary is what the file holds now.
bool keptIsCurrent() {
  if (!kept().dict) return false;
  const std::optional<host::plist::FileIdentity> now = host::plist::identityOf(kSettingsPath);
  if (now && *now == kept().identity) return true;
  kept().dict.reset();
  return false;
}

}  // namespace

const host::plist::Dictionary* currentSettings() {
  if (keptIsCurrent()) return &*kept().dict;
  host::plist::FileIdentity identity;
  std::optional<host::plist::Dictionary> read = host::plist::readDictionary(kSettingsPath, nullptr, &identity);
  if (!read) return nullptr;
  keepSettings(std::move(*read), identity);
  return &*kept().dict;
}

TakenSettings takeSettings() {
  TakenSettings taken;
  if (keptIsCurrent()) {
    taken.dict = std::move(kept().dict);
    taken.identity = kept().identity;
    kept().dict.reset();
    return taken;
  }
  host::plist::FileIdentity identity;
  taken.dict = host::plist::readDictionary(kSettingsPath, &taken.reason, &identity);
  if (taken.dict) taken.identity = identity;
  return taken;
}

void keepSettings(host::plist::Dictionary&& dict, const host::plist::FileIdentity& identity) {
  kept().dict = std::move(dict);
  kept().identity = identity;
}

bool writeAndKeep(host::plist::Dictionary&& dict, const std::optional<host::plist::FileIdentity>& readFrom,
                  bool* changed, std::string* reason) {
  host::plist::FileIdentity identity;
  if (!host::plist::writeDictionaryIfUnchanged(dict, kSettingsPath, readFrom, changed, reason, &identity)) return false;
  keepSettings(std::move(dict), identity);
  return true;
}

namespace {

// One read-modify-write. The file is replaced only while it is still the one read; `changed` says
// that another writer came in between.
WriteResult modifyOnce(const std::function<void(host::plist::Dictionary&)>& change, WhenUnreadable unreadable,
                       std::string* reason, host::files::WriteLock& lock, bool& changed) {
  // The file's identity before the read, for a replaced unreadable file (the read gives none).
  const std::optional<host::plist::FileIdentity> before = host::plist::identityOf(kSettingsPath);
  TakenSettings taken = takeSettings();
  std::optional<host::plist::Dictionary>& settings = taken.dict;
  std::optional<host::plist::FileIdentity> readFrom = settings ? taken.identity : before;
  std::string why = taken.reason;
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
  lock.tryNow();
  if (!writeAndKeep(std::move(*settings), readFrom, &changed, &why)) {
    say(reason, "not written: " + why);
    return WriteResult::Failed;
  }
  return success;
}

}  // namespace

WriteResult modifySettings(const std::function<void(host::plist::Dictionary&)>& change, WhenUnreadable unreadable,
                           std::string* reason) {
  // From the read to the rename, so that a writer of the project's in another process cannot slip
  // its change in between and have it overwritten.
  host::files::WriteLock lock(kSettingsPath);
  // Under the lock, a change can still come in between from a writer that waited the lock out or
  // takes none: it is read again and kept rather than overwritten.
  bool changed = false;
  WriteResult result = modifyOnce(change, unreadable, reason, lock, changed);
  for (int attempt = 1; changed && attempt < host::files::rewriteAttempts(); ++attempt)
    result = modifyOnce(change, unreadable, reason, lock, changed);
  return result;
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
