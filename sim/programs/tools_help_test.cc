// The three tools help alike: a misspelt command is answered with the nearest one, each prints its
// version, and no message sends the user to the simulator's sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "sim/language/script.h"
#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::contains;
using testing_support::runCommand;
using testing_support::ToolRun;

// Splits the line at its first space: the first word becomes a tool in the folder that holds
// ORVESSA_SIM_TOOL, quoted for the shell, and the rest follows unchanged with stderr merged in;
// "orvessa-switch stat" runs '<that folder>/orvessa-switch' stat 2>&1.
ToolRun tool(const std::string& line) {
  return runCommand("'" + (fs::path(ORVESSA_SIM_TOOL).parent_path() / line.substr(0, line.find(' '))).string() + "'" +
                    line.substr(line.find(' ')) + " 2>&1");
}

TEST(ToolsHelp, EveryToolAnswersAMisspeltCommandAndItsVersion) {
  const struct {
    const char* line;
    int status;
    // Matched as a substring of the whole output, so the cases can leave out paths and wording
    // around the key phrase.
    const char* said;  // a part of what it says
  } cases[] = {
      {"orvessa-prefs frob", 2, "orvessa-prefs: unknown command 'frob' (see orvessa-prefs --help)"},
      {"orvessa-prefs lst", 2, "unknown command 'lst' (did you mean 'list'?)"},
      {"orvessa-prefs --device /nowhere/x gte hideLS", 2, "unknown command 'gte' (did you mean 'get'?)"},
      {"orvessa-switch stat", 2, "orvessa-switch: unknown request 'stat' (did you mean 'state'?)"},
      {"orvessa-switch -d /nowhere/x titel", 2, "unknown request 'titel' (did you mean 'title'?)"},
      {"orvessa-sim rn", 2, "orvessa-sim: unknown command 'rn' (did you mean 'run'?)"},
      {"orvessa-sim steps expect icon", 0, "expect icon absent | [image NAME]"},
      {"orvessa-sim steps expect icn", 2, "no step starts with 'expect icn'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolRun run = tool(c.line);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_TRUE(contains(run.output, c.said)) << run.output;
    // The parser's stock complaint must never replace the tool's own answer naming the nearest
    // command.
    EXPECT_FALSE(contains(run.output, "A subcommand is required")) << run.output;
  }
  for (const char* name : {"orvessa-prefs", "orvessa-switch", "orvessa-sim"}) {
    SCOPED_TRACE(name);
    const ToolRun run = tool(std::string(name) + " --version");
    EXPECT_EQ(run.status, 0) << run.output;
    // regex_match must cover the whole output: the tool name, one space, three dotted numbers and
    // a single newline, as in "orvessa-sim 1.2.3\n", with nothing else printed.
    EXPECT_TRUE(std::regex_match(run.output, std::regex(std::string(name) + " [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << run.output;
  }
}

// What a scenario's bad lines are told: an example to follow, never a file of the simulator's own.
TEST(ToolsHelp, BadLinesAreAnsweredWithAnExampleNotASourceFile) {
  const struct {
    const char* line;
    const char* refusal;
  } cases[] = {
      {"advance 1 h", "'advance' takes one DURATION, written as one word: advance 1h"},
      {"advance 1 h 30 m", "written as one word: advance 1h30m"},
      {"countdown 10 m", "written as one word: countdown 10m"},
      {"countdown 10 min", "'countdown' takes DURATION (say countdown 90m"},
      {"advance", "'advance' takes DURATION (say advance 90m, advance 1h30m, advance 5s)"},
      {"advance 1 2", "(say advance 90m"},
      {"expect recorded frobnicated", "the phone records no event 'frobnicated' (it records "},
      {"expect recorded toggle.handle", "(did you mean 'toggle.handled'?)"},
  };
  // Catches a path-like word ending in .h or .cc, such as "sim/language/script.h"; the \b keeps
  // longer endings like ".hpp" from matching.
  const std::regex sourceFile("[A-Za-z_/]+\\.(h|cc)\\b");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case is a one-line script named "s.scn"; it must yield exactly one error, so only
    // errors[0] needs checking.
    const sim::cli::Script script = sim::cli::parseScript(std::string(c.line) + "\n", "s.scn");
    ASSERT_EQ(script.errors.size(), 1u);
    const std::string& message = script.errors[0].message;
    EXPECT_TRUE(contains(message, c.refusal)) << message;
    EXPECT_FALSE(std::regex_search(message, sourceFile)) << message;
  }
}

}  // namespace
