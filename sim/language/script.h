// Scenario files: plain text, one step a line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::cli {

struct CommandInfo;
enum class StepId : uint8_t;
struct Script;
// Splits and checks every line. Each bad line (unknown step, wrong arguments, an unknown key or
// name, open quote, a block without its "end") gives an error naming file and line; a misspelt
// step, key or name is answered with the nearest known one. A UTF-8 byte-order mark is skipped.
// Every step it returns is resolved (Step::resolved): the one way a step reaches a session.
Script parseScript(std::string_view text, const std::string& fileName);

// What the parser found a line to be: its row of the steps table, and where its arguments, checked
// against that row, begin among the line's words. Only the parser makes one, so a step is looked
// up and checked once: whoever runs it takes the row from here, never from the words again.
class Resolved {
 public:
  const CommandInfo& command() const { return *command_; }
  StepId id() const { return id_; }
  size_t first() const { return first_; }

 private:
  friend Script parseScript(std::string_view text, const std::string& fileName);
  Resolved(const CommandInfo& command, StepId id, size_t first) : command_(&command), id_(id), first_(first) {}
  const CommandInfo* command_;
  StepId id_;
  size_t first_;
};

struct Step {
  std::string file;
  int line = 0;
  std::vector<std::string> words;  // the verb first, then its arguments
  std::string block;               // the lines of a block step ("settings xml" ... "end")
  std::string text;                // the line as written, for the report
  // Set by the parser; a line made only to be reported (another process's post) has none.
  std::optional<Resolved> resolved = std::nullopt;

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
