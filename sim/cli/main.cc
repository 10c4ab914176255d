// orvessa-sim: runs the simulated phone with the tweak in it, from scenario files or a shell.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/cli/commands.h"
#include "sim/cli/serve.h"
#include "sim/cli/session.h"
#include "sim/cli/shell.h"
#include "sim/cli/storyboard.h"

namespace {

// The exit statuses described in the usage text; 0 means every expectation held.
constexpr int kFailedExpectation = 1;
constexpr int kBadInput = 2;

// Prints the usage text with the step reference appended, and returns status so that callers can
// write "return usage(...)".
int usage(std::ostream& out, int status) {
  out << "usage: orvessa-sim [OPTIONS] run SCENARIO...   run scenario files\n"
         "       orvessa-sim [OPTIONS] shell            type the steps yourself\n"
         "       orvessa-sim [OPTIONS] demo             play the bundled tour\n"
         "       orvessa-sim [OPTIONS] serve [--port N] [--bind ADDR]\n"
         "                                             the phone in a browser, live (port 8941, 127.0.0.1)\n"
         "\n"
         "A simulated phone runs the home-screen process with the tweak loaded into it. A scenario\n"
         "is a text file, one step a line, '#' for comments; \"quotes\" group words. After each step\n"
         "the simulator shows what changed: the settings file, notifications posted, what the\n"
         "phone recorded, the tweak's snapshot and the status bar.\n"
         "\n"
         "options:\n"
         "  -q, --quiet        print only failures and errors\n"
         "  --device DIR       keep the phone in DIR (default: a temporary folder per scenario)\n"
         "  --html FILE        run, demo: also write a storyboard, every step's phone drawn, to FILE\n"
         "  --no-colour        no colour, also on a terminal\n"
         "  -h, --help         this text\n"
         "\n"
         "exit status: 0 every expectation held, 1 an expectation failed, 2 a bad scenario or usage\n"
         "\n"
         "steps:\n"
      << sim::cli::commandReference();
  return status;
}

// Binary mode passes the bytes through unchanged. nullopt comes back only when the file cannot be
// opened.
std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Reads, parses and runs one scenario. A parse error is reported as FILE:LINE before any step
// runs. A non-empty shownAs replaces the path in every report; demo passes "tour".
int runFile(const std::string& path, const sim::cli::SessionOptions& options, const std::string& shownAs,
            sim::cli::Storyboard* storyboard) {
  std::optional<std::string> text = readWhole(path);
  if (!text) {
    std::cerr << path << ": error: cannot read the scenario\n";
    return kBadInput;
  }
  const std::string name = shownAs.empty() ? path : shownAs;
  sim::cli::Script script = sim::cli::parseScript(*text, name);
  if (script.error) {
    std::cerr << script.error->file << ":" << script.error->line << ": error: " << script.error->message << "\n";
    return kBadInput;
  }
  sim::cli::Session session(options, std::cout, std::cerr);
  if (storyboard) {
    storyboard->beginScenario(name);
    // With a storyboard, the session reports each step to it so the phone can be drawn after every
    // step.
    session.addObserver(storyboard);
  }
  sim::cli::StepResult result = session.runScript(script);
  // The summary is printed unless --quiet is set, and always when the run did not pass.
  if (!options.quiet || result != sim::cli::StepResult::Passed)
    std::cout << name << ": " << session.stepsRun() << " steps, " << session.expectationsChecked() << " expectations, "
              << session.expectationsFailed() << " failed" << (result == sim::cli::StepResult::Error ? ", stopped by an error" : "")
              << "\n";
  // An error that stopped the run outranks failed expectations: it gives 2, not 1.
  if (result == sim::cli::StepResult::Error) return kBadInput;
  return result == sim::cli::StepResult::Failed ? kFailedExpectation : 0;
}

// Writes the storyboard, when one was asked for, and says where.
int writeStoryboard(const sim::cli::Storyboard* storyboard, const std::string& path, int status) {
  if (!storyboard) return status;
  std::string reason;
  if (!storyboard->write(path, &reason)) {
    std::cerr << "orvessa-sim: the storyboard was not written: " << reason << "\n";
    // A storyboard that cannot be written raises the status to at least 2; for example, a run that
    // ended with 1 exits with 2.
    return std::max(status, kBadInput);
  }
  std::error_code ignored;
  std::cout << "storyboard: " << std::filesystem::absolute(path, ignored).string() << "\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  sim::cli::SessionOptions options;
  // Colour is on by default only when standard output is a terminal and NO_COLOR is not set;
  // --no-colour, below, can still turn it off.
  options.style.colour = isatty(STDOUT_FILENO) != 0 && !getenv("NO_COLOR");
  std::string htmlPath;
  // `--html FILE` may also follow the command and its scenarios.
  for (size_t at = 0; at < args.size(); ++at) {
    if (args[at] != "--html") continue;
    if (at + 1 >= args.size()) {
      std::cerr << "orvessa-sim: --html needs a file\n";
      return usage(std::cerr, kBadInput);
    }
    htmlPath = args[at + 1];
    args.erase(args.begin() + static_cast<long>(at), args.begin() + static_cast<long>(at) + 2);
    --at;
  }
  size_t i = 0;
  // Options before the command are read up to the first word that does not start with "-".
  // "--device" with no word after it falls through to the unknown-option error.
  for (; i < args.size() && args[i].starts_with("-"); ++i) {
    if (args[i] == "-h" || args[i] == "--help") return usage(std::cout, 0);
    if (args[i] == "-q" || args[i] == "--quiet") {
      options.quiet = true;
    } else if (args[i] == "--no-colour" || args[i] == "--no-color") {
      options.style.colour = false;
    } else if (args[i] == "--device" && i + 1 < args.size()) {
      options.device = args[++i];
    } else {
      std::cerr << "orvessa-sim: unknown option '" << args[i] << "'\n";
      return usage(std::cerr, kBadInput);
    }
  }
  if (i >= args.size()) return usage(std::cerr, kBadInput);
  const std::string command = args[i++];
  // Every word after the command: scenario files for run, serve's own options for serve.
  std::vector<std::string> files(args.begin() + static_cast<long>(i), args.end());

  std::unique_ptr<sim::cli::Storyboard> storyboard;
  if (!htmlPath.empty()) {
    // --html is accepted only with run and demo.
    if (command != "run" && command != "demo") {
      std::cerr << "orvessa-sim: --html goes with run or demo\n";
      return usage(std::cerr, kBadInput);
    }
    storyboard = std::make_unique<sim::cli::Storyboard>();
  }
  try {
    if (command == "demo") {
      if (!files.empty()) return usage(std::cerr, kBadInput);
      // Demo runs the bundled tour scenario, reported as "tour", and then writes the storyboard if
      // one was asked for.
      return writeStoryboard(storyboard.get(), htmlPath, runFile(ORVESSA_TOUR_PATH, options, "tour", storyboard.get()));
    }
    if (command == "serve") {
      sim::cli::ServeOptions serve;
      // A --device given here overrides one given before the command.
      for (size_t at = 0; at < files.size(); ++at) {
        const std::string& option = files[at];
        const bool hasValue = at + 1 < files.size();
        if (option == "--port" && hasValue) {
          const std::string& text = files[++at];
          char* end = nullptr;
          const long port = std::strtol(text.c_str(), &end, 10);
          // strtol must use up the whole text: "80x" leaves end on 'x' and is refused. Only 0
          // through 65535 are accepted.
          if (text.empty() || *end != '\0' || port < 0 || port > 65535) {
            std::cerr << "orvessa-sim: not a port: '" << text << "'\n";
            return kBadInput;
          }
          serve.port = static_cast<int>(port);
        } else if (option == "--bind" && hasValue) {
          serve.bind = files[++at];
        } else if (option == "--device" && hasValue) {
          options.device = files[++at];
        } else {
          std::cerr << "orvessa-sim: serve takes --port N, --bind ADDR and --device DIR, not '" << option << "'\n";
          return usage(std::cerr, kBadInput);
        }
      }
      return sim::cli::serve(options, serve);
    }
    if (command == "shell") {
      sim::cli::Session session(options, std::cout, std::cerr);
      return sim::cli::runShell(session);
    }
    if (command == "run" && !files.empty()) {
      int status = 0;
      // Every file runs even after a failure, and the highest status wins: one file with a failed
      // expectation (1) and one that does not parse (2) give 2.
      for (const std::string& file : files) status = std::max(status, runFile(file, options, {}, storyboard.get()));
      return writeStoryboard(storyboard.get(), htmlPath, status);
    }
  } catch (const std::exception& error) {
    // An exception from any command becomes status 2, with its message.
    std::cerr << "orvessa-sim: " << error.what() << "\n";
    return kBadInput;
  }
  // Also reached for "run" with no scenario files.
  std::cerr << "orvessa-sim: unknown command '" << command << "'\n";
  return usage(std::cerr, kBadInput);
}
