// Scenario files: plain text, one step a line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::cli {

struct Step {
  std::string file;
  int line = 0;
  std::vector<std::string> words;  // the verb first, then its arguments
  std::string block;               // the lines of a block step ("settings xml" ... "end")
  std::string text;                // the line as written, for the report

  std::string where() const { return file + ":" + std::to_string(line); }
  const std::string& arg(size_t i) const { return words.at(i); }
  size_t size() const { return words.size(); }
};

struct ParseError {
  std::string file;
  int line = 0;
  std::string message;
  std::string describe() const { return file + ":" + std::to_string(line) + ": " + message; }
};

struct Script {
  std::vector<Step> steps;
  std::vector<ParseError> errors;  // every bad line, in order; nothing runs when there is one
  bool ok() const { return errors.empty(); }
};

// Splits and checks every line. Each bad line (unknown step, wrong arguments, an unknown key or
// name, open quote, a block without its "end") gives an error naming file and line; a misspelt
// step, key or name is answered with the nearest known one. A UTF-8 byte-order mark is skipped.
Script parseScript(std::string_view text, const std::string& fileName);

// Splits one line into words: spaces separate, "double quotes" group, # starts a comment.
// Nothing when a quote is left open.
std::optional<std::vector<std::string>> splitWords(std::string_view line);

// A step's text with "\n", "\t", "\\" and "\xHH" turned into the bytes they stand for, so that a
// scenario can write (and expect) any bytes, invalid ones included.
std::string unescape(std::string_view text);

// The longest a step's duration may be, and the furthest the virtual clock goes from its start:
// 36,500 days. The clock in microseconds then stays well inside a double's exact integers (2^53),
// so every time it reaches is finite and exact to the microsecond.
inline constexpr double kLongestDuration = 36'500.0 * 86'400;

// "90m", "1h30m", "5s", "2.5" (seconds), "1d": seconds, or nothing. Its parts add up, each times
// its unit, to at most kLongestDuration.
std::optional<double> parseDuration(std::string_view text);

}  // namespace sim::cli
