// The preference system: changes wait in the process until the scope is synchronised, which
// applies them to the scope's store by read-modify-write.
#include <string>
#include <utility>
#include <vector>

#include "host/file_lock.h"
#include "host/plist.h"
#include "host/preferences.h"
#include "sim/platform/files/preference_stores.h"
#include "sim/platform/plist/plist_flat_xml.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/call_record.h"

namespace host::prefs {
namespace {

struct Pending {
  std::string domain;
  HostScope scope;
  std::vector<std::pair<std::string, std::optional<bool>>> changes;  // in the order they were made
};

std::vector<Pending>& pendingChanges() {
  static std::vector<Pending> pending;
  return pending;
}

// A domain names a file, so it must be a plain name that cannot reach another folder.
bool isPlainDomain(std::string_view domain) {
  if (domain.empty() || domain == "." || domain == ".." || domain.size() > 200) return false;
  for (char c : domain) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::string storePath(std::string_view domain, HostScope scope) {
  std::string folder = "/var/mobile/Library/Preferences/";
  if (scope == HostScope::AnyHost) return folder + std::string(domain) + ".plist";
  return folder + "ByHost/" + std::string(domain) + "." + sim::deviceConfig().hostId + ".plist";
}

std::string_view scopeName(HostScope scope) { return scope == HostScope::AnyHost ? "any-host" : "current-host"; }

// Whether the store already holds every change: each boolean set, each removed key absent.
bool holdsEvery(const plist::Dictionary& store, const Pending& pending) {
  for (const auto& [key, value] : pending.changes) {
    if (!value ? store.contains(key) : !store.get(key).isBoolean() || store.boolValue(key) != *value) return false;
  }
  return true;
}

// The same, known without parsing the store: it is still the file
// this process last wrote in the flat form, whose entries can be looked up in the bytes.
bool storeAlreadyHolds(const std::string& path, const Pending& pending) {
  const std::string* bytes = sim::internal::bytesOfOwnFlatWrite(path);
  if (!bytes) return false;
  for (const auto& [key, value] : pending.changes) {
    const sim::internal::FlatEntry entry = sim::internal::flatEntryOf(*bytes, key);
    const sim::internal::FlatEntry wanted =
        !value ? sim::internal::FlatEntry::Absent : *value ? sim::internal::FlatEntry::True : sim::internal::FlatEntry::False;
    if (entry != wanted) return false;
  }
  return true;
}

Pending& pendingFor(std::string_view domain, HostScope scope) {
  for (Pending& pending : pendingChanges())
    if (pending.domain == domain && pending.scope == scope) return pending;
  pendingChanges().push_back(Pending{std::string(domain), scope, {}});
  return pendingChanges().back();
}

}  // namespace

void setValue(std::string_view key, std::optional<bool> value, std::string_view domain, HostScope scope) {
  if (sim::internal::recordingPlatformCalls())
    sim::internal::notePlatformCall("prefs.set " + std::string(scopeName(scope)) + " " + std::string(key) + " " +
                                    (!value ? "nil" : *value ? "true" : "false"));
  if (!sim::attached() || !isPlainDomain(domain) || !plist::canCarry(key)) return;
  auto& changes = pendingFor(domain, scope).changes;
  std::erase_if(changes, [&](const auto& change) { return change.first == key; });
  changes.emplace_back(std::string(key), value);
}

bool synchronize(std::string_view domain, HostScope scope) {
  if (sim::internal::recordingPlatformCalls())
    sim::internal::notePlatformCall("prefs.synchronize " + std::string(scopeName(scope)));
  if (!sim::attached() || !isPlainDomain(domain) || !isPlainDomain(sim::deviceConfig().hostId)) return false;
  Pending& pending = pendingFor(domain, scope);
  if (pending.changes.empty()) return true;  // nothing to store: the store is not touched
  std::string path = storePath(domain, scope);
  // A synchronise that would change nothing leaves the store as it is, unwritten. The home
  // screen sets a held-back marker in the settings file and then in this domain, whose any-host
  // store is that same file: found in the bytes this process wrote, with no parse. Only a look,
  // so not under the lock: a writer that comes after it comes after this synchronise.
  if (storeAlreadyHolds(path, pending)) {
    pending.changes.clear();
    return true;
  }
  // The any-host store is the settings file, which the project's writers change under this lock.
  files::WriteLock lock(path);
  // The store is replaced only while it is the one read: a change that came in between (from a
  // writer that waited the lock out, or takes none) is read again rather than overwritten.
  bool changed = true;
  for (int attempt = 0; changed && attempt < files::rewriteAttempts(); ++attempt) {
    plist::FileIdentity readFrom;
    std::optional<plist::Dictionary> store = plist::readDictionary(path, nullptr, &readFrom);
    const bool missing = !store;
    if (!store) {
      // An existing store that cannot be read is kept for whoever can still recover it.
      if (plist::fileExists(path)) return false;
      store.emplace();
    }
    if (holdsEvery(*store, pending)) {
      pending.changes.clear();
      return true;
    }
    for (const auto& [key, value] : pending.changes) {
      if (value)
        store->setBool(key, *value);
      else
        store->remove(key);
    }
    lock.tryNow();
    const bool written =
        plist::writeDictionaryIfUnchanged(*store, path, missing ? std::nullopt : std::optional(readFrom), &changed);
    if (!written && !changed) return false;
    if (written) changed = false;
  }
  if (changed) return false;
  pending.changes.clear();
  return true;
}

void setAppValue(std::string_view key, std::optional<bool> value, std::string_view domain) {
  setValue(key, value, domain, HostScope::AnyHost);
}

bool appSynchronize(std::string_view domain) { return synchronize(domain, HostScope::AnyHost); }

}  // namespace host::prefs

void sim::internal::resetPreferences() { host::prefs::pendingChanges().clear(); }
