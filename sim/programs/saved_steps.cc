/*
 * Writes a user's steps as save text: a failed expectation becomes a comment line, and a step's
 * words become one line, quoted where needed, or nothing if any word holds a control character.
 */
#include "sim/programs/saved_steps.h"

#include "sim/language/outside_text.h"

namespace sim::cli {

std::string failedExpectationLine(std::string_view actual, std::string_view step) {
  return "# failed, saw " + shown(actual) + ": " + std::string(step);
}

std::optional<std::string> scenarioLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    for (unsigned char c : word)
      if (c < 0x20 || c == 0x7F) return std::nullopt;
    if (!line.empty()) line += ' ';
    // Words without quotes are unchanged; an empty word becomes "", and inside quotes each quote
    // or backslash gets a backslash, so a"b is written "a\"b".
    if (!word.empty() && word.find_first_of(" \"#") == std::string::npos) {
      line += word;
      continue;
    }
    line += '"';
    for (char c : word) {
      if (c == '"' || c == '\\') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line;
}

}  // namespace sim::cli
