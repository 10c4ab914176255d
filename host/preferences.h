// The preference system: domains with a current-user any-host scope (whose store for a domain D
// is /var/mobile/Library/Preferences/D.plist) and a current-user current-host scope (a store of
// its own). Values in this system are booleans; no value means "remove the key".
#pragma once

#include <optional>
#include <string_view>

namespace host::prefs {

enum class HostScope { AnyHost, CurrentHost };

// CFPreferencesSetAppValue: sets (or with no value removes) `key` in the current-user any-host
// scope of `domain`. Takes effect in the store at the next appSynchronize. A key the store
// cannot carry, or a domain that is not a plain name, is ignored.
void setAppValue(std::string_view key, std::optional<bool> value, std::string_view domain);

// CFPreferencesAppSynchronize: writes the pending changes of the any-host scope into its store
// by read-modify-write (atomic). A missing store is created; a store that exists but cannot be
// read is left untouched and the changes stay pending. Returns whether the store was written.
bool appSynchronize(std::string_view domain);

// CFPreferencesSetValue with kCFPreferencesCurrentUser and the given host scope.
void setValue(std::string_view key, std::optional<bool> value, std::string_view domain, HostScope scope);

// CFPreferencesSynchronize with kCFPreferencesCurrentUser and the given host scope.
bool synchronize(std::string_view domain, HostScope scope);

}  // namespace host::prefs
