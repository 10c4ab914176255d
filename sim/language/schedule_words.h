// Quiet hours as people say them: a time of day as HH:MM and days by name. The settings file keeps
// numbers (minutes after midnight, a bit for each day); the tools take these words for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::cli {

// "22:00" is 1320, "7:00" and "07:00" are 420. Nothing for anything else ("24:00", "7", "7:5").
std::optional<int64_t> minutesOfClock(std::string_view text);
// 1320 as "22:00"; a value outside a day as its number.
std::string clockOfMinutes(int64_t minutes);

// "every-day" 127, "weekdays" 62, "weekend" 65, or day names separated by commas ("mon,wed,fri"
// is 42), any letter case, each as three letters or whole ("Monday"). Nothing otherwise.
std::optional<int64_t> daysNamed(std::string_view text);
// The groups' names, then the days' three-letter names, Sunday first.
const std::vector<std::string>& dayWords();
// The days' three-letter names alone, as a list of days takes them: "sun" ... "sat".
std::vector<std::string> dayNames();
// What to say of `text`, which names no days: " (did you mean 'weekdays'?)", or for a list the
// word that names no day (" ('thru' is no day; did you mean 'thu'?)"); nothing when none is near.
std::string daysHint(std::string_view text);

// Times a user might mean, for completion: every whole hour, "00:00" to "23:00".
std::vector<std::string> clockExamples();

}  // namespace sim::cli
