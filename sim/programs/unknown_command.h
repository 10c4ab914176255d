// The first word of a command line that is not an option, when it names none of a tool's commands:
// CLI11 would only say that a command is required, or list its choices, without the nearest one.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim::cli {

// `args` as main has them (args[0] the program). `valued`: the tool's options that take the next
// word as their value ("--device", "-d"). "unknown command 'stat' (did you mean 'state'?)", with
// `what` for "command".
std::optional<std::string> unknownCommand(const std::vector<std::string>& args, const std::vector<std::string>& commands,
                                          const std::vector<std::string>& valued, const std::string& what = "command");

}  // namespace sim::cli
