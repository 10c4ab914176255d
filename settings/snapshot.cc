#include "settings/snapshot.h"

#include <cstring>
#include <iterator>
#include <utility>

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

namespace {

// The identifier a family key names: the key with every occurrence of the prefix removed. Most
// keys hold the prefix once, at their start, and need no copy.
std::string_view identifierIn(std::string_view key, std::string_view prefix, std::string& scratch) {
  const std::string_view rest = key.substr(prefix.size());
  if (rest.find(prefix) == std::string_view::npos) return rest;
  scratch = removeEvery(key, prefix);
  return scratch;
}

}  // namespace

void settingsLoad() {
  // A new snapshot replaces the old one whole: lists are never extended in place. They take over
  // the old lists' buffers, emptied: fresh memory for every load of a large file costs more than
  // its parse (the system maps and faults in new pages each time).
  SettingsSnapshot fresh;
  fresh.promptPending = snapshot().promptPending;
  for (IdentifierList SettingsSnapshot::*list :
       {&SettingsSnapshot::silencedApps, &SettingsSnapshot::answeredApps, &SettingsSnapshot::inAppApps,
        &SettingsSnapshot::markerKeys}) {
    fresh.*list = std::move(snapshot().*list);
    (fresh.*list).clear();
  }
  // The file this process just wrote or read is not parsed again (currentSettings).
  if (const host::plist::Dictionary* settings = currentSettings()) {
    // One walk reads the flags too, each from the first key of its name (as a lookup finds it),
    // rather than one search of a large dictionary per flag.
    constexpr size_t kFlags = std::size(kSnapshotFlags);
    bool taken[kFlags + 1] = {};  // the flags, then positionType
    std::string scratch;
    settings->forEach([&](std::string_view name, host::plist::ValueRef value) {
      if (hasPrefix(name, kMarkerPrefix)) {
        fresh.markerKeys.add(name);
      } else if (hasPrefix(name, kSilencedPrefix)) {
        const std::string_view app = identifierIn(name, kSilencedPrefix, scratch);
        if (value.boolValue()) fresh.silencedApps.add(app);
        fresh.answeredApps.add(app);
      } else if (hasPrefix(name, kInAppPrefix)) {
        if (value.boolValue()) fresh.inAppApps.add(identifierIn(name, kInAppPrefix, scratch));
      } else if (fresh.quietHours.take(name, value)) {
        // the schedule's own keys, read by its own rules
      } else if (name == key::positionType) {
        if (!taken[kFlags]) fresh.positionType = value.intValue();
        taken[kFlags] = true;
      } else {
        for (size_t i = 0; i < kFlags; ++i) {
          if (name != kSnapshotFlags[i].key) continue;
          if (!taken[i]) fresh.*kSnapshotFlags[i].field = value.boolValue();
          taken[i] = true;
          break;
        }
      }
    });
    for (IdentifierList* list : {&fresh.silencedApps, &fresh.answeredApps, &fresh.inAppApps, &fresh.markerKeys})
      list->finish();
  }
  snapshot() = std::move(fresh);
}

bool isSilencedApp(std::optional<std::string_view> identifier) {
  return identifier && snapshot().silencedApps.contains(*identifier);
}

bool isAnsweredApp(std::optional<std::string_view> identifier) {
  return identifier && snapshot().answeredApps.contains(*identifier);
}

}  // namespace orvessa::settings
