/*
 * Scans the words after the program name for the first one that is not an option, skipping the
 * value word after each valued option, and returns a message with a nearest-command hint when that
 * word names none of the commands.
 */
#include "sim/programs/unknown_command.h"

#include <algorithm>

#include "sim/language/vocabulary.h"

namespace sim::cli {

std::optional<std::string> unknownCommand(const std::vector<std::string>& args, const std::vector<std::string>& commands,
                                          const std::vector<std::string>& valued, const std::string& what) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    // After "--" no word is judged, so nothing is reported.
    if (word == "--") return std::nullopt;
    if (word.starts_with("-")) {
      // With "-d stat", "stat" is skipped as the value of "-d" rather than reported as a command.
      if (std::find(valued.begin(), valued.end(), word) != valued.end()) ++i;  // its value follows
      continue;
    }
    if (std::find(commands.begin(), commands.end(), word) != commands.end()) return std::nullopt;
    return "unknown " + what + " '" + shown(word) + "'" + didYouMean(word, commands);
  }
  return std::nullopt;
}

}  // namespace sim::cli
