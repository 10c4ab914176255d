// The words the tools take and show: the settings keys (settings_keys.h), the record's events and
// notification names, suggestions for misspelt ones; outside text as printed (outside_text.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/language/outside_text.h"    // shown(): the one way outside text is printed
#include "sim/language/settings_keys.h"  // the settings keys, which every front end checks alike

namespace sim::cli {

// Edits (insertions, deletions, substitutions, swaps of neighbours) from one word to the other.
size_t editDistance(std::string_view a, std::string_view b);
// The candidate nearest to `word`, when one is near enough to be what was meant; letter case
// alone counts as near.
std::optional<std::string> nearest(std::string_view word, const std::vector<std::string>& candidates);
// " (did you mean 'X'?)" or nothing.
std::string didYouMean(std::string_view word, const std::vector<std::string>& candidates);

// Notification names a step may count or post: the aliases change, translator and respring, the
// system's own names, or a reverse-domain name of one's own (holding a dot).
std::optional<std::string> unknownNotificationProblem(std::string_view name);

// The first words of the events the phone records ("lockscreen.listed"), for checks and completion.
const std::vector<std::string>& recordedEventNames();

// Whether an event of the phone's record (its first word, "lockscreen.listed") is one the phone
// records; a message naming the nearest when it is not.
std::optional<std::string> unknownEventProblem(std::string_view event);

// "8.4", "8.1.2", "10": what the platform compares as a system version, digit runs between dots.
bool isSystemVersion(std::string_view text);

}  // namespace sim::cli
