// The words the tools take and show: the settings keys, the record's events and notification
// names, suggestions for misspelt ones, and the one way text from outside reaches a terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/language/outside_text.h"

namespace sim::cli {

// Edits (insertions, deletions, substitutions, swaps of neighbours) from one word to the other.
size_t editDistance(std::string_view a, std::string_view b);
// The candidate nearest to `word`, when one is near enough to be what was meant; letter case
// alone counts as near.
std::optional<std::string> nearest(std::string_view word, const std::vector<std::string>& candidates);
// " (did you mean 'X'?)" or nothing.
std::string didYouMean(std::string_view word, const std::vector<std::string>& candidates);

// The settings file's keys the deliverables read or write, with what each means.
struct KnownKey {
  std::string_view key;
  std::string_view type;     // bool, int
  std::string_view meaning;  // one line
};
const std::vector<KnownKey>& knownKeys();
// The key families: a prefix followed by an identifier.
const std::vector<KnownKey>& keyFamilies();
// A key the deliverables know: one of knownKeys(), or a family's prefix with an identifier.
bool isKnownKey(std::string_view key);
// Why a key is not known, with the nearest known form; nothing for a known key.
std::optional<std::string> unknownKeyProblem(std::string_view key);
// The keys and families as `--help` and the README list them, one a line.
std::string keyReference(size_t indent);

// Notification names a step may count or post: the aliases change, translator and respring, the
// system's own names, or a reverse-domain name of one's own (holding a dot).
std::optional<std::string> unknownNotificationProblem(std::string_view name);

// Whether an event of the phone's record (its first word, "lockscreen.listed") is one the phone
// records; a message naming the nearest when it is not.
std::optional<std::string> unknownEventProblem(std::string_view event);

}  // namespace sim::cli
