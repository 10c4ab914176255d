// The simulator's scenario language: bad lines are refused with their file and line before
// anything runs, and the command-line tool reports failures with the right exit status.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "sim/cli/script.h"

namespace {

using sim::cli::parseDuration;
using sim::cli::parseScript;

TEST(ScenarioParser, BadLinesNameTheirLine) {
  struct Case {
    const char* text;
    int line;
    const char* message;  // a part of the message
  };
  const Case cases[] = {
      {"start\nfrobnicate\n", 2, "unknown step 'frobnicate'"},
      {"say \"open quote\n", 1, "quote is left open"},
      {"start now\n", 1, "takes no arguments"},
      {"# fine\n\nadvance soon\n", 3, "not a duration"},
      {"settings xml\n<key>a</key><true/>\n", 1, "not closed by a line 'end'"},
      {"expect snapshot noSuchFlag true\n", 1, "has no 'noSuchFlag'"},
      {"expect snapshot hideLS maybe\n", 1, "true|false"},
      {"expect icon purple\n", 1, "unknown icon property 'purple'"},
      {"expect posted change many\n", 1, "not a number"},
      {"device without wifi\n", 1, "unknown piece 'wifi'"},
      {"settings justakey\n", 1, "expected KEY=VALUE"},
      {"pane set onlykey\n", 1, "takes KEY VALUE"},
  };
  for (const Case& c : cases) {
    sim::cli::Script script = parseScript(c.text, "s.scn");
    ASSERT_TRUE(script.error) << c.text;
    EXPECT_EQ(script.error->line, c.line) << c.text;
    EXPECT_NE(script.error->message.find(c.message), std::string::npos) << script.error->message;
    EXPECT_TRUE(script.steps.empty());
  }
}

TEST(ScenarioParser, StepsBlocksQuotesAndComments) {
  sim::cli::Script script = parseScript(
      "# a comment\n"
      "settings xml\n"
      "  <key>a</key><true/>\n"
      "end\n"
      "say \"two words\" and \"a \\\"quote\\\"\"   # trailing comment\n"
      "expect recorded \"lockscreen.listed com.a\" 2\n",
      "s.scn");
  ASSERT_FALSE(script.error) << script.error->describe();
  ASSERT_EQ(script.steps.size(), 3u);
  EXPECT_EQ(script.steps[0].line, 2);
  EXPECT_EQ(script.steps[0].block, "  <key>a</key><true/>\n");
  EXPECT_EQ(script.steps[1].words, (std::vector<std::string>{"say", "two words", "and", "a \"quote\""}));
  EXPECT_EQ(script.steps[2].words[2], "lockscreen.listed com.a");
  EXPECT_EQ(script.steps[2].where(), "s.scn:6");
}

TEST(ScenarioParser, Durations) {
  EXPECT_EQ(parseDuration("90m"), 5400);
  EXPECT_EQ(parseDuration("1h30m"), 5400);
  EXPECT_EQ(parseDuration("2.5"), 2.5);
  EXPECT_EQ(parseDuration("1d"), 86400);
  for (const char* bad : {"", "h", "-5s", "5x", "1h30", "inf", "nan"}) EXPECT_FALSE(parseDuration(bad)) << bad;
}

struct ToolRun {
  int status;
  std::string output;
};

ToolRun runSimulator(const std::string& arguments, const std::string& input = "") {
  std::string command = "printf '" + input + "' | " + std::string(ORVESSA_SIM_TOOL) + " --no-colour " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  std::array<char, 4096> buffer{};
  while (size_t got = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), got);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(SimulatorTool, ReportsBrokenLinesAndFailedExpectations) {
  const std::string bad = std::string(ORVESSA_SOURCE_DIR) + "/tests/scenarios/bad/";
  ToolRun broken = runSimulator("run " + bad + "broken_line.scn");
  EXPECT_EQ(broken.status, 2);
  EXPECT_NE(broken.output.find("broken_line.scn:3: error: unknown step 'frobnicate'"), std::string::npos) << broken.output;
  EXPECT_EQ(broken.output.find("start"), std::string::npos) << "nothing runs before the whole file is checked";

  ToolRun failing = runSimulator("--quiet run " + bad + "failing_expectation.scn");
  EXPECT_EQ(failing.status, 1);
  EXPECT_NE(failing.output.find("failing_expectation.scn:3: expectation failed: expect snapshot isOrvessaActive true"),
            std::string::npos)
      << failing.output;
  EXPECT_NE(failing.output.find("expected: true"), std::string::npos);
  EXPECT_NE(failing.output.find("actual:   false"), std::string::npos);

  EXPECT_EQ(runSimulator("run /no/such/file.scn").status, 2);
  EXPECT_EQ(runSimulator("--bogus").status, 2);
  ToolRun help = runSimulator("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("expect snapshot"), std::string::npos);
}

TEST(SimulatorTool, ShellTakesTheSameSteps) {
  ToolRun shell = runSimulator("shell", "settings isOrvessaActive=true\\nstart\\nexpect icon visible\\nexpect icon hidden\\nquit\\n");
  EXPECT_EQ(shell.status, 1);
  EXPECT_NE(shell.output.find("shell:4: expectation failed: expect icon hidden"), std::string::npos) << shell.output;
}

}  // namespace
