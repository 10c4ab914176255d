#include "settings/snapshot.h"

#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "settings/modes.h"
#include "settings/settings_file.h"

namespace orvessa::settings {

namespace {

// The upper half of a quick hash of the identifier, taken 8 bytes at a time. A poor spread only
// costs probes, never a wrong answer, and bundle identifiers are short.
uint32_t hashOf(std::string_view identifier) {
  uint64_t h = 0x9E3779B97F4A7C15u * (identifier.size() + 1);
  size_t at = 0;
  for (; at + 8 <= identifier.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, identifier.data() + at, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9u;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  // An empty identifier may sit in a buffer trimmed to nothing, whose data() is null.
  if (at < identifier.size()) std::memcpy(&tail, identifier.data() + at, identifier.size() - at);
  h = (h ^ tail) * 0x94D049BB133111EBu;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9u;
  return static_cast<uint32_t>(h >> 32);
}

}  // namespace

std::string_view IdentifierList::operator[](size_t index) const {
  const uint32_t begin = index == 0 ? 0 : ends_[index - 1];
  return std::string_view(text_.data() + begin, ends_[index] - begin);
}

void IdentifierList::add(std::string_view identifier) {
  text_.insert(text_.end(), identifier.begin(), identifier.end());
  ends_.push_back(static_cast<uint32_t>(text_.size()));
  itemsMade_ = false;
  items_.clear();
  if (slots_.empty()) return;
  if (4 * size() > 3 * slots_.size()) {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(2 * old.size(), 0);
    for (uint64_t slot : old)
      if (slot) insert(slot);
  }
  insert(uint64_t{hashOf(identifier)} << 32 | size());
}

void IdentifierList::finish() {
  if (empty()) {
    *this = IdentifierList();
    return;
  }
  // Room beyond an eighth is given back; so a list filled again to the same size reuses its
  // buffers, and one that grew by doubling is trimmed once.
  if (8 * text_.capacity() > 9 * text_.size()) text_.shrink_to_fit();
  if (8 * ends_.capacity() > 9 * ends_.size()) ends_.shrink_to_fit();
  if (!slots_.empty()) return;
  size_t slots = 16;
  while (3 * slots < 4 * size()) slots *= 2;
  if (slots_.capacity() > slots) slots_ = std::vector<uint64_t>();
  slots_.assign(slots, 0);
  for (size_t i = 0; i < size(); ++i) insert(uint64_t{hashOf((*this)[i])} << 32 | (i + 1));
}

void IdentifierList::clear() {
  text_.clear();
  ends_.clear();
  slots_.clear();
  items_.clear();
  itemsMade_ = false;
}

void IdentifierList::insert(uint64_t slot) {
  const size_t mask = slots_.size() - 1;
  size_t at = (slot >> 32) & mask;
  while (slots_[at]) at = (at + 1) & mask;
  slots_[at] = slot;
}

bool IdentifierList::contains(std::string_view identifier) const {
  if (slots_.empty()) {
    for (size_t i = 0; i < size(); ++i)
      if ((*this)[i] == identifier) return true;
    return false;
  }
  const uint32_t hash = hashOf(identifier);
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask; slots_[at]; at = (at + 1) & mask) {
    const uint64_t slot = slots_[at];
    if (slot >> 32 == hash && (*this)[static_cast<uint32_t>(slot) - 1] == identifier) return true;
  }
  return false;
}

const std::vector<std::string>& IdentifierList::items() const {
  if (!itemsMade_) {
    items_.clear();
    items_.reserve(size());
    for (size_t i = 0; i < size(); ++i) items_.emplace_back((*this)[i]);
    itemsMade_ = true;
  }
  return items_;
}

const FlagField kSnapshotFlags[24] = {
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
    {key::repeatedCalls, &SettingsSnapshot::repeatedCalls},
    {key::silenceAll, &SettingsSnapshot::silenceAll},
    {key::allowedMessages, &SettingsSnapshot::allowedMessages},
    {key::timeSensitive, &SettingsSnapshot::timeSensitive},
};

const IntegerField kSnapshotIntegers[1] = {
    {key::positionType, &SettingsSnapshot::positionType},
};

const FamilyField kSnapshotFamilies[4] = {
    {kMarkerPrefix, &SettingsSnapshot::markerKeys, nullptr, true},
    {kSilencedPrefix, &SettingsSnapshot::answeredApps, &SettingsSnapshot::silencedApps, false},
    {kInAppPrefix, nullptr, &SettingsSnapshot::inAppApps, false},
    // A caller's address may hold any text: only the leading prefix is taken off.
    {kAllowedPrefix, nullptr, &SettingsSnapshot::allowedCallers, false, true},
};

SettingsSnapshot& snapshot() {
  static SettingsSnapshot instance;
  return instance;
}

namespace {

constexpr size_t kFlags = std::size(kSnapshotFlags);
constexpr size_t kIntegers = std::size(kSnapshotIntegers);

// The identifier a family key names: the key with every occurrence of the prefix removed. Most
// keys hold the prefix once, at their start, and need no copy.
std::string_view identifierIn(std::string_view key, std::string_view prefix, std::string& scratch) {
  const std::string_view rest = key.substr(prefix.size());
  if (rest.find(prefix) == std::string_view::npos) return rest;
  scratch = removeEvery(key, prefix);
  return scratch;
}

const FamilyField* familyOf(std::string_view name) {
  for (const FamilyField& family : kSnapshotFamilies)
    if (hasPrefix(name, family.prefix)) return &family;
  return nullptr;
}

void addToFamily(SettingsSnapshot& s, const FamilyField& family, std::string_view name, host::plist::ValueRef value,
                 std::string& scratch) {
  const std::string_view identifier = family.wholeKey      ? name
                                      : family.leadingOnly ? name.substr(family.prefix.size())
                                                           : identifierIn(name, family.prefix, scratch);
  if (family.whenTrue && value.boolValue()) (s.*family.whenTrue).add(identifier);
  if (family.every) (s.*family.every).add(identifier);
}

// The flags and integers as the file holds them. The logic also sets the snapshot's own fields
// between loads (quiet mode from the ringer, call detection); every load puts the file's values
// back, as a whole walk does.
struct FileScalars {
  bool flags[kFlags] = {};
  int32_t integers[kIntegers] = {};
  QuietHours quietHours;
};

bool isQuietHoursKey(std::string_view name) { return name.starts_with(key::quietHours); }

// The schedule's keys, each looked up: a few lookups rather than a walk of the file.
QuietHours quietHoursOf(const host::plist::Dictionary& settings) {
  QuietHours schedule;
  for (std::string_view name :
       {key::quietHours, key::quietHoursStart, key::quietHoursEnd, key::quietHoursDays, key::quietHoursApplied})
    if (settings.contains(name)) schedule.take(name, settings.get(name));
  return schedule;
}

// What the snapshot was last loaded from: that dictionary's mark, and the scalars it held.
struct Loaded {
  std::optional<host::plist::Dictionary::Mark> mark;
  FileScalars scalars;
  uint64_t loads = 0;
  bool modes = false;  // the file held modes (or named one): only a whole walk resolves them
};

Loaded& loaded() {
  static Loaded state;
  return state;
}

// Sets the scalar the key is read into, if it is one (`value` null: the key is absent).
void readScalar(FileScalars& scalars, std::string_view name, const host::plist::ValueRef* value) {
  if (value && scalars.quietHours.take(name, *value)) return;
  for (size_t i = 0; i < kFlags; ++i) {
    if (name != kSnapshotFlags[i].key) continue;
    scalars.flags[i] = value && value->boolValue();
    return;
  }
  for (size_t i = 0; i < kIntegers; ++i) {
    if (name != kSnapshotIntegers[i].key) continue;
    scalars.integers[i] = value ? value->intValue() : 0;
    return;
  }
}

void putScalars(SettingsSnapshot& s, const FileScalars& scalars) {
  for (size_t i = 0; i < kFlags; ++i) s.*kSnapshotFlags[i].field = scalars.flags[i];
  for (size_t i = 0; i < kIntegers; ++i) s.*kSnapshotIntegers[i].field = scalars.integers[i];
  s.quietHours = scalars.quietHours;
}

// The whole walk.
void rebuild(const host::plist::Dictionary* settings) {
  // A new snapshot replaces the old one whole: lists are never extended in place. They take over
  // the old lists' buffers, emptied: fresh memory for every load of a large file costs more than
  // its parse (the system maps and faults in new pages each time).
  SettingsSnapshot fresh;
  fresh.promptPending = snapshot().promptPending;
  for (IdentifierList SettingsSnapshot::*list :
       {&SettingsSnapshot::silencedApps, &SettingsSnapshot::answeredApps, &SettingsSnapshot::inAppApps,
        &SettingsSnapshot::markerKeys, &SettingsSnapshot::allowedCallers}) {
    fresh.*list = std::move(snapshot().*list);
    (fresh.*list).clear();
  }
  FileScalars scalars;
  ModeSet modes;
  std::string_view active;
  if (settings) {
    // One walk reads the scalars too, rather than one search of a large dictionary per key.
    std::string scratch;
    settings->forEach([&](std::string_view name, host::plist::ValueRef value) {
      if (const FamilyField* family = familyOf(name))
        addToFamily(fresh, *family, name, value, scratch);
      else if (!hasPrefix(name, kModePrefix) || !modes.take(name, value))
        readScalar(scalars, name, &value);
    });
    active = activeModeIn(*settings);
    for (IdentifierList* list :
         {&fresh.silencedApps, &fresh.answeredApps, &fresh.inAppApps, &fresh.markerKeys, &fresh.allowedCallers})
      list->finish();
  }
  putScalars(fresh, scalars);
  // The mode on puts its keys over the top level's, once here rather than at every hooked call.
  fresh.modesDefined = !modes.modes().empty();
  for (Mode& mode : modes.modes()) fresh.modeSchedules.push_back({mode.name, mode.schedule});
  if (Mode* on = modes.find(active)) {
    fresh.activeMode = on->name;
    applyMode(fresh, *on);
  }
  loaded().modes = fresh.modesDefined || !active.empty();
  fresh.loadNumber = ++loaded().loads;
  snapshot() = std::move(fresh);
  loaded().scalars = scalars;
}

// Catches up on the keys edited since the last load. False, with nothing changed, where only a
// whole walk can tell: a family key that was in the file at the last load and has been removed,
// moved, or (unless the family takes every key whatever its value) given a new value since; where
// its identifier stands in a list, or whether it stays there, would have to be searched for. Keys
// added since stand at the end of the file, so their identifiers go at the end of the lists.
bool catchUp(const host::plist::Dictionary& settings, const std::vector<host::plist::Dictionary::Edit>& edits) {
  for (const host::plist::Dictionary::Edit& edit : edits) {
    const FamilyField* family = familyOf(edit.key);
    if (family && edit.presentAtMark && (edit.movedToEnd || !family->wholeKey || !settings.contains(edit.key)))
      return false;
  }
  // A mode's keys sit over the top level's: an edit of either needs the whole resolution.
  if (loaded().modes) return false;
  for (const host::plist::Dictionary::Edit& edit : edits)
    if (hasPrefix(edit.key, kModePrefix) || edit.key == key::activeMode) return false;
  SettingsSnapshot& s = snapshot();
  if (s.loadNumber == 0 || s.loadNumber != loaded().loads) return false;  // not the snapshot last loaded
  FileScalars scalars = loaded().scalars;
  bool quietHoursEdited = false;
  std::string scratch;
  for (const host::plist::Dictionary::Edit& edit : edits) {
    const bool present = settings.contains(edit.key);
    const host::plist::ValueRef value = settings.get(edit.key);
    if (const FamilyField* family = familyOf(edit.key)) {
      if (present && !edit.presentAtMark) addToFamily(s, *family, edit.key, value, scratch);
    } else if (isQuietHoursKey(edit.key)) {
      quietHoursEdited = true;
    } else {
      readScalar(scalars, edit.key, present ? &value : nullptr);
    }
  }
  if (quietHoursEdited) scalars.quietHours = quietHoursOf(settings);
  putScalars(s, scalars);
  s.loadNumber = ++loaded().loads;
  loaded().scalars = scalars;
  return true;
}

}  // namespace

void settingsLoad() {
  // The file this process just wrote or read is not parsed again (currentSettings).
  const host::plist::Dictionary* settings = currentSettings();
  std::optional<std::vector<host::plist::Dictionary::Edit>> edits;
  if (settings && loaded().mark) edits = settings->editsSince(*loaded().mark);
  if (!edits || !catchUp(*settings, *edits)) rebuild(settings);
  loaded().mark = settings ? std::optional(settings->mark()) : std::nullopt;
}

bool isSilencedApp(std::optional<std::string_view> identifier) {
  return identifier && (snapshot().silenceAll || snapshot().silencedApps.contains(*identifier));
}

bool isAnsweredApp(std::optional<std::string_view> identifier) {
  return identifier && snapshot().answeredApps.contains(*identifier);
}

}  // namespace orvessa::settings
