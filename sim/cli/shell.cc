/*
 * Runs scenario steps typed at a terminal, with line editing and history, or read from a pipe line
 * by line, against one Session. Each line is split into words, and quit, exit and help are handled
 * here. A block command gathers the lines that follow up to a lone "end", and the whole text is
 * parsed as a script named "shell". Each parsed step is given the shell's line count so its
 * messages point at the line that was typed.
 */
#include "sim/cli/shell.h"

#include <editline/readline.h>
#include <stdlib.h>
#include <unistd.h>

#include <iostream>

#include "sim/cli/commands.h"

namespace sim::cli {
namespace {

// One line from the terminal with editing, or from a pipe as it is. Nothing at the end of input.
std::optional<std::string> readLine(const char* prompt, bool interactive) {
  if (!interactive) {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  }
  char* raw = readline(prompt);
  if (!raw) return std::nullopt;
  std::string line(raw);
  // readline returns a buffer that the caller must free, so it is copied first and then released.
  free(raw);
  // Blank lines are kept out of the history.
  if (!line.empty()) add_history(line.c_str());
  return line;
}

}  // namespace

int runShell(Session& session) {
  // The banner and the prompts appear only when standard input is a terminal; piped input is read
  // silently.
  const bool interactive = isatty(STDIN_FILENO) != 0;
  if (interactive)
    std::cout << "Orvessa simulator shell. The phone lives at " << session.deviceRoot().string()
              << "\nType scenario steps ('start', 'pane set isOrvessaActive true', 'expect icon visible'...),\n"
                 "'help' for the list, 'quit' to leave.\n";
  // Only the first line of each command is counted, so errors inside a block report the line where
  // the block began.
  int line = 0;
  bool failed = false;
  while (std::optional<std::string> text = readLine("phone> ", interactive)) {
    ++line;
    std::optional<std::vector<std::string>> words = splitWords(*text);
    // An unclosed quote drops that line, and the shell goes on.
    if (!words) {
      std::cerr << "shell:" << line << ": error: a quote is left open\n";
      continue;
    }
    if (words->empty()) continue;
    if ((*words)[0] == "quit" || (*words)[0] == "exit") break;
    if ((*words)[0] == "help") {
      std::cout << commandReference();
      continue;
    }
    // A block step takes the lines that follow, up to "end".
    std::string source = *text + "\n";
    if (const CommandInfo* command = findCommand(*words); command && command->block) {
      while (std::optional<std::string> more = readLine("  ...> ", interactive)) {
        source += *more + "\n";
        std::optional<std::vector<std::string>> inner = splitWords(*more);
        // A block ends only at a line that splits into exactly the one word "end". If input ends
        // first, the gathered text is parsed as it stands.
        if (inner && inner->size() == 1 && (*inner)[0] == "end") break;
      }
    }
    Script script = parseScript(source, "shell");
    if (script.error) {
      std::cerr << "shell:" << line << ": error: " << script.error->message << "\n";
      continue;
    }
    for (const Step& step : script.steps) {
      Step numbered = step;
      // Every step from one command carries the same line number.
      numbered.line = line;
      // A failed step does not stop the shell. It only makes the final exit status 1.
      failed |= session.run(numbered) != StepResult::Passed;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace sim::cli
