/*
 * Turns scenario text into checked steps. parseScript cuts the text into lines, splitWords splits
 * each line into words, and findCommand picks the line's row of the steps table. A block step
 * gathers the raw lines up to its "end", and checkArguments then validates the step. Resolved
 * records the row and the start of the arguments, so whoever runs a step never looks its words up
 * again. Errors are collected line by line rather than stopping at the first, and any error
 * empties the steps. parseDuration and unescape are helpers for a step's durations and byte-exact
 * text.
 */
#include "sim/language/script.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "sim/language/commands.h"

namespace sim::cli {

std::optional<std::vector<std::string>> splitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        word += line[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
      continue;
    }
    // Outside quotes, '#' ends the line even in the middle of a word: abc#x gives the single word
    // "abc".
    if (c == '#') break;
    if (c == '"') {
      // inWord is set at the opening quote so that "" still yields an empty word. A quote that
      // starts in mid-word continues that word: a"b c" is the one word "ab c".
      quoted = inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  // A quote left open spoils the whole line; none of its words are returned.
  if (quoted) return std::nullopt;
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::optional<double> parseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double total = 0;
  size_t at = 0;
  while (at < text.size()) {
    double value = 0;
    // Each part starts with a decimal number. std::from_chars rejects a leading '+', and it reads
    // "inf" and "nan", which the isfinite test then refuses. A '-' sign parses, but the value < 0
    // test refuses it.
    auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error != std::errc() || !std::isfinite(value) || value < 0) return std::nullopt;
    at = static_cast<size_t>(end - text.data());
    double unit = 1;
    if (at < text.size()) {
      switch (text[at]) {
        case 'd': unit = 86400; break;
        case 'h': unit = 3600; break;
        case 'm': unit = 60; break;
        case 's': unit = 1; break;
        default: return std::nullopt;
      }
      ++at;
    } else if (total != 0) {
      return std::nullopt;  // "1h30" is ambiguous
    }
    total += value * unit;
    // Checked after the unit: 1e308 is finite, 1e308 days are not. NaN fails too.
    if (!(total <= kLongestDuration)) return std::nullopt;
  }
  return total;
}

// "\n", "\t", "\\" and "\xHH", so that a scenario can write any bytes, invalid ones included.
std::string unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash that is the last character has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    if (next == 'n') {
      out += '\n';
    } else if (next == 't') {
      out += '\t';
    } else if (next == 'x' && i + 2 < text.size()) {
      unsigned value = 0;
      auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + std::min(text.size(), i + 3), value, 16);
      if (error == std::errc() && end == text.data() + i + 3) {
        out += static_cast<char>(value);
        i += 2;
      } else {
        out += "\\x";
      }
    } else {
      out += next;
    }
  }
  return out;
}

Script parseScript(std::string_view text, const std::string& fileName) {
  // Editors on some systems start a UTF-8 file with a byte-order mark; it is no part of a step.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines;
  // Lines are cut at '\n' only. A last line with no newline still counts, a trailing newline adds
  // no empty line, and empty text gives no lines at all.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }

  Script script;
  auto fail = [&](size_t index, std::string message) {
    script.errors.push_back(ParseError{fileName, static_cast<int>(index + 1), std::move(message)});
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    std::optional<std::vector<std::string>> words = splitWords(lines[i]);
    if (!words) {
      fail(i, "a quote is left open");
      continue;
    }
    if (words->empty()) continue;
    // The block starts empty; a block step fills it below. The line's original text is kept for
    // the report.
    Step step{fileName, static_cast<int>(i + 1), std::move(*words), {}, std::string(lines[i])};
    const CommandInfo* command = findCommand(step.words);
    if (!command) {
      fail(i, unknownStepMessage(step.words));
      continue;
    }
    // For a block step, the lines that follow are appended raw, each ending in '\n', and are not
    // parsed as steps. They run up to the first line whose only word is "end", and that line is
    // consumed too. A line with an open quote is never taken as "end", so it goes into the block.
    if (command->block()) {
      size_t opened = i;
      bool closed = false;
      while (++i < lines.size()) {
        std::optional<std::vector<std::string>> inner = splitWords(lines[i]);
        if (inner && inner->size() == 1 && (*inner)[0] == "end") {
          closed = true;
          break;
        }
        step.block.append(lines[i]).push_back('\n');
      }
      // An unclosed block is reported at its opening line. Every later line has already gone into
      // the block, so this is the last error the file can give.
      if (!closed) {
        fail(opened, "'" + std::string(command->verb) + "' is not closed by a line 'end'");
        continue;
      }
    }
    if (std::optional<std::string> problem = checkArguments(*command, step)) {
      // step.line - 1 turns the line number back into the index that fail expects, so the error
      // names the step's first line, not its block's.
      fail(step.line - 1, *problem);
      continue;
    }
    // The arguments begin after the verb's words. Only parseScript can build a Resolved, because
    // the constructor is private and this function is its friend.
    step.resolved = Resolved(*command, command->id, command->wordCount());
    script.steps.push_back(std::move(step));
  }
  // With any error at all, no step is returned, so a partly valid scenario never runs.
  if (!script.ok()) script.steps.clear();
  return script;
}

}  // namespace sim::cli
