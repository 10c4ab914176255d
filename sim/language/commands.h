// The steps a scenario or the shell can take: their words, arguments and help.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::cli {

struct Step;

struct CommandInfo {
  std::string_view verb;   // one or two words: "start", "expect file"
  std::string_view usage;  // the arguments
  std::string_view help;   // one line
  size_t minArgs;          // after the verb's words
  size_t maxArgs;
  bool block = false;      // followed by lines up to "end"
  std::string_view example = {};  // a line as a scenario would write it, for --help
};

const std::vector<CommandInfo>& commands();

// The command a step's words name (longest verb first), or null.
const CommandInfo* findCommand(const std::vector<std::string>& words);

// Checks a step's arguments before anything runs: a message when they are wrong.
std::optional<std::string> checkArguments(const CommandInfo& command, const Step& step);

// The step reference for 'orvessa-sim steps' and the shell's "help": every step, or those whose
// words begin with `prefix` ("expect", "expect file", "lockscreen b"). Empty when none does.
std::string commandReference(std::string_view prefix = {});

}  // namespace sim::cli
