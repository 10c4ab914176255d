/*
 * Turns the words people use for quiet hours into the numbers the settings keep, and back: an
 * HH:MM clock becomes minutes after midnight, and day and group names become a mask in which day
 * n, counting from Sunday as 0, is bit 1 << n. The anonymous-namespace helpers do the shared work:
 * lower-casing, reading digits, splitting on commas and looking up one day. The public parsers,
 * the completion lists and the hint builder all use them. The hint builder also relies on
 * didYouMean and nearest. The only state is the constant tables and one word list built on first
 * use.
 */
#include "sim/language/schedule_words.h"

#include <array>
#include <cctype>

#include "sim/language/vocabulary.h"

namespace sim::cli {
namespace {

// The two tables line up by index, and the index is the bit position. kShortDays[3] and
// kWholeDays[3] both give 1 << 3 = 8.
constexpr std::array<std::string_view, 7> kShortDays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr std::array<std::string_view, 7> kWholeDays = {"sunday",   "monday", "tuesday", "wednesday",
                                                        "thursday", "friday", "saturday"};
struct Group {
  std::string_view name;
  int64_t days;
};
// Each group mask is the sum of its days' bits: weekdays 62 = 2+4+8+16+32 (mon to fri), weekend 65
// = 1+64 (sun and sat), every-day 127 is all seven bits.
constexpr std::array<Group, 3> kGroups = {{{"every-day", 127}, {"weekdays", 62}, {"weekend", 65}}};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only ASCII digits are read, with no sign, so empty text, "-1" and "+7" all give nothing. Nothing
// here checks for overflow. minutesOfClock lets through at most two digits per part.
std::optional<int> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The match ignores case and takes either form, so "Wed" and "WEDNESDAY" both find index 3 and
// give 8. An empty word matches nothing, which is how "mon," and "mon,,tue" fail.
std::optional<int> dayBit(std::string_view word) {
  const std::string name = lower(word);
  for (size_t day = 0; day < kShortDays.size(); ++day)
    if (name == kShortDays[day] || name == kWholeDays[day]) return 1 << day;
  return std::nullopt;
}

// There is always at least one part, and empty pieces are kept. "" gives one empty part and
// "mon,,tue" gives "mon", "", "tue", so daysNamed refuses both instead of skipping them.
std::vector<std::string_view> commaSeparated(std::string_view text) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t comma = text.find(',', at);
    parts.push_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) return parts;
    at = comma + 1;
  }
}

}  // namespace

std::optional<int64_t> minutesOfClock(std::string_view text) {
  const size_t colon = text.find(':');
  // The colon must sit at index 1 or 2 and be followed by exactly two characters. "7:5" fails the
  // length check, "007:00" has its colon at 3, and ":30" has it at 0. Signs and spaces then fail
  // in digits.
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() - colon != 3) return std::nullopt;
  const std::optional<int> hours = digits(text.substr(0, colon)), minutes = digits(text.substr(colon + 1));
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return *hours * 60 + *minutes;
}

std::string clockOfMinutes(int64_t minutes) {
  // A value outside one day comes back as its plain number, so an odd stored value still prints:
  // 1440 gives "1440", -5 gives "-5".
  if (minutes < 0 || minutes >= 24 * 60) return std::to_string(minutes);
  // Pads to two digits: 420 gives two(7) + ":" + two(0), which is "07:00".
  const auto two = [](int64_t n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  return two(minutes / 60) + ":" + two(minutes % 60);
}

std::optional<int64_t> daysNamed(std::string_view text) {
  const std::string word = lower(text);
  // A group only counts as the whole text. Inside a list ("weekdays,sun") the group name reaches
  // dayBit, matches no day and makes the whole list fail.
  for (const Group& group : kGroups)
    if (word == group.name) return group.days;
  int64_t days = 0;
  // Days are ORed together, so a repeat adds nothing: "sun,sun" is 1 and "mon,wed,fri" is 2|8|32 =
  // 42.
  for (std::string_view part : commaSeparated(text)) {
    const std::optional<int> bit = dayBit(part);
    if (!bit) return std::nullopt;
    days |= *bit;
  }
  return days;
}

// The list is built once, on the first call, into a function-local static. The reference it
// returns stays valid for the rest of the program.
const std::vector<std::string>& dayWords() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out;
    for (const Group& group : kGroups) out.emplace_back(group.name);
    for (std::string_view day : kShortDays) out.emplace_back(day);
    return out;
  }();
  return words;
}

std::vector<std::string> dayNames() { return {kShortDays.begin(), kShortDays.end()}; }

std::string daysHint(std::string_view text) {
  // The whole day names are added as candidates although dayWords leaves them out, so that a
  // misspelt whole name can still be matched to its day.
  std::vector<std::string> candidates = dayWords();
  for (std::string_view day : kWholeDays) candidates.emplace_back(day);
  // Text without a comma is matched whole against groups and days alike, so "weekdys" is offered
  // "weekdays". The wording of that hint comes from didYouMean.
  if (text.find(',') == std::string_view::npos) return didYouMean(lower(text), candidates);
  // In a list the first word that names no day is the one to correct: "mon,thru" meant "thu".
  for (std::string_view part : commaSeparated(text))
    if (!dayBit(part)) {
      const std::optional<std::string> meant = nearest(lower(part), candidates);
      return " ('" + shown(part) + "' is no day" + (meant ? "; did you mean '" + *meant + "'?)" : ")");
    }
  // Only reached when every part of the list names a day. daysNamed would accept such text, so
  // there is nothing to say.
  return {};
}

std::vector<std::string> clockExamples() {
  std::vector<std::string> out;
  for (int hour = 0; hour < 24; ++hour) out.push_back(clockOfMinutes(hour * 60));
  return out;
}

}  // namespace sim::cli
