// What `orvessa-sim run` prints and writes for a set of files where one passes, one fails and one
// has a typo: a line a file, each failure with its file, line, expected and actual (again at the
// end), one closing line that counts the typo file as an error, with -q too; and the JUnit report
// and the storyboard that show the typo file and its bad line rather than leave it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::fileBytes;
using testing_support::contains;

using testing_support::runCommand;
using testing_support::ToolRun;



std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class RunOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write("a_passes.scn", "settings isOrvessaActive=true\nstart\nexpect snapshot isOrvessaActive true\n");
    write("b_fails.scn", "settings isOrvessaActive=false\nstart\nexpect snapshot isOrvessaActive true\nexpect launches 1\n");
    write("c_typo.scn", "settings isOrvessaActive=true\nstrat\nexpect launches 1\n");
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(folder_.path() / name) << text; }
  ToolRun sim(const std::string& arguments) {
    return runCommand("'" + std::string(ORVESSA_SIM_TOOL) + "' --no-colour " + arguments + " 2>&1");
  }
  std::string set() const { return "'" + folder_.path().string() + "'"; }
  std::string file(const char* name) const { return (folder_.path() / name).string(); }

  testing_support::TempFolder folder_;
};

// The closing line of every run: files passed, failed, and not run for an error.
constexpr const char* kClosing = "1 passed, 1 failed, 1 error (3 files, 3 expectations, ";

TEST_F(RunOutputTest, DefaultIsALineAFileWithEachFailureAndAClosingLine) {
  const ToolRun run = sim("run " + set());
  EXPECT_EQ(run.status, 2) << run.output;
  const std::vector<std::string> lines = linesOf(run.output);
  auto lineOf = [&](const std::string& name) {
    auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(file(name.c_str())); });
    return found == lines.end() ? std::string() : *found;
  };
  // Name, steps, expectations, time, result.
  EXPECT_TRUE(contains(lineOf("a_passes.scn"), "    3 steps,   1 expectation  ")) << run.output;
  EXPECT_TRUE(lineOf("a_passes.scn").ends_with(" s  passed")) << run.output;
  EXPECT_TRUE(contains(lineOf("b_fails.scn"), "    4 steps,   2 expectations, 1 failed  ")) << run.output;
  EXPECT_TRUE(lineOf("b_fails.scn").ends_with(" s  FAILED")) << run.output;
  EXPECT_TRUE(lineOf("c_typo.scn").ends_with("1 bad line, nothing ran  ERROR")) << run.output;
  // Each failure under its file and again at the end: file:line, the step, expected and actual.
  const std::string failure = file("b_fails.scn") + ":3: expectation failed: expect snapshot isOrvessaActive true";
  const std::string typo = file("c_typo.scn") + ":2: error: unknown step 'strat' (did you mean 'start'?)";
  for (const std::string& part : {failure, typo}) {
    const size_t first = run.output.find(part);
    ASSERT_NE(first, std::string::npos) << part << "\n" << run.output;
    EXPECT_NE(run.output.find(part, first + 1), std::string::npos) << "repeated at the end: " << part << "\n" << run.output;
  }
  EXPECT_TRUE(contains(run.output, "expected: true\n")) << run.output;
  EXPECT_TRUE(contains(run.output, "actual:   false\n")) << run.output;
  EXPECT_LT(run.output.find(failure), run.output.find("Failures and errors:")) << run.output;
  EXPECT_TRUE(lines.back().starts_with(kClosing)) << run.output;
  // No step narrated.
  for (const char* narrated : {"\u2713", "    file     ", "  start\n", "\u250c"}) EXPECT_FALSE(contains(run.output, narrated)) << narrated;
}

TEST_F(RunOutputTest, QuietPrintsOnlyFailuresAndTheClosingLine) {
  ToolRun run = sim("-q run " + set());
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_FALSE(contains(run.output, "a_passes.scn")) << run.output;
  EXPECT_TRUE(contains(run.output, file("b_fails.scn") + ":3: expectation failed")) << run.output;
  EXPECT_TRUE(contains(run.output, file("c_typo.scn") + ":2: error: unknown step 'strat'")) << run.output;
  EXPECT_TRUE(linesOf(run.output).back().starts_with(kClosing)) << run.output;

  // All passing: the closing line and nothing else.
  run = sim("run --quiet " + set() + " --filter a_");
  EXPECT_EQ(run.status, 0) << run.output;
  ASSERT_EQ(linesOf(run.output).size(), 1u) << run.output;
  EXPECT_TRUE(run.output.starts_with("1 passed, 0 failed, 0 errors (1 file, 1 expectation, ")) << run.output;
}

TEST_F(RunOutputTest, VerboseNarratesEveryStep) {
  const ToolRun run = sim("run -v " + set());
  EXPECT_EQ(run.status, 2) << run.output;
  for (const std::string& part : {file("a_passes.scn") + ":2  start", std::string("    \u2713 snapshot isOrvessaActive true"),
                                  std::string("    file     + isOrvessaActive = true"),
                                  file("b_fails.scn") + ":3: expectation failed: expect snapshot isOrvessaActive true"})
    EXPECT_TRUE(contains(run.output, part)) << part << "\n" << run.output;
  EXPECT_TRUE(linesOf(run.output).back().starts_with(kClosing)) << run.output;
}

// The file with a typo is an error in each report, with its line; none reports success.
TEST_F(RunOutputTest, ReportsCountAndListAFileThatDidNotRun) {
  const fs::path junit = folder_.path() / "out" / "report.xml", html = folder_.path() / "out" / "story.html";
  fs::create_directory(folder_.path() / "out");
  const ToolRun run = sim("run " + set() + " --junit '" + junit.string() + "' --html '" + html.string() + "'");
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_TRUE(contains(run.output, kClosing)) << run.output;

  const std::string xml = fileBytes(junit);
  for (const std::string& part : std::vector<std::string>{"failures=\"1\" errors=\"1\"", "c_typo.scn\" tests=\"1\" failures=\"0\" errors=\"1\"",
        "file=\"" + file("c_typo.scn") + "\" line=\"2\"", "<error message=\"unknown step &#39;strat&#39;"})
    EXPECT_TRUE(contains(xml, part)) << part << "\n" << xml;

  const std::string page = fileBytes(html);
  for (const std::string& part : std::vector<std::string>{
           "class=\"summary failed\"", "data-error-files=\"1\"", "data-failed-files=\"1\"", "data-passed-files=\"1\"",
           "<b>1 passed, 1 failed, 1 error</b>",
        "data-verdict=\"error\"", file("c_typo.scn") + ":2</a>", file("c_typo.scn") + ":2</code>: unknown step &#39;strat&#39;"})
    EXPECT_TRUE(contains(page, part)) << part << "\n" << page;
  EXPECT_FALSE(contains(page, "every expectation held")) << page;
}

// A path that names nothing is an error in the reports too, not only on the terminal.
// Files that --stop-on-failure left unrun are named in every report, not left out.
TEST_F(RunOutputTest, FilesAStoppedRunLeftAreNamedInEveryReport) {
  const fs::path junit = folder_.path() / "out" / "report.xml", html = folder_.path() / "out" / "story.html";
  fs::create_directory(folder_.path() / "out");
  const ToolRun run = sim("run -x " + set() + " --junit '" + junit.string() + "' --html '" + html.string() + "'");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(contains(run.output, "1 not run (--stop-on-failure)")) << run.output;

  const std::string xml = fileBytes(junit);
  for (const std::string& part : std::vector<std::string>{"skipped=\"1\"", "c_typo.scn\" tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"1\"",
                                                         "<skipped message=\"not run: --stop-on-failure"})
    EXPECT_TRUE(contains(xml, part)) << part << "\n" << xml;

  const std::string page = fileBytes(html);
  for (const std::string& part : std::vector<std::string>{"1 not run (--stop-on-failure)</b>", "data-verdict=\"not-run\"",
                                                         file("c_typo.scn") + " <small>not run: --stop-on-failure"})
    EXPECT_TRUE(contains(page, part)) << part << "\n" << page;
}

TEST_F(RunOutputTest, AMissingPathIsAnErrorInEveryReport) {
  const fs::path junit = folder_.path() / "report.xml", html = folder_.path() / "story.html";
  const std::string missing = file("no_such.scn");
  const ToolRun run = sim("run '" + file("a_passes.scn") + "' '" + missing + "' --junit '" + junit.string() + "' --html '" + html.string() + "'");
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_TRUE(contains(run.output, missing + ": error: no such file or folder")) << run.output;
  EXPECT_TRUE(linesOf(run.output).back().starts_with("1 passed, 0 failed, 1 error (2 files")) << run.output;
  EXPECT_TRUE(contains(fileBytes(junit), "<testsuite name=\"" + missing + "\" tests=\"1\" failures=\"0\" errors=\"1\"")) << fileBytes(junit);
  const std::string page = fileBytes(html);
  EXPECT_TRUE(contains(page, "data-error-files=\"1\"")) << page;
  EXPECT_TRUE(contains(page, missing + "</code>: no such file or folder")) << page;
  // Red, though every expectation that ran held.
  EXPECT_TRUE(contains(page, "class=\"summary failed\"")) << page;
  EXPECT_FALSE(contains(page, "every expectation held")) << page;
}

// The tour and the test scenarios, all passing, fit on one screen.
TEST(RunOutput, TheTourAndTheTestScenariosFitOnOneScreen) {
  const std::string source = ORVESSA_SOURCE_DIR;
  const ToolRun run = runCommand("cd '" + source + "' && '" + std::string(ORVESSA_SIM_TOOL) +
                                 "' --no-colour run scenarios/tour.scn tests/scenarios 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> lines = linesOf(run.output);
  EXPECT_LE(lines.size(), 40u) << run.output;
  EXPECT_TRUE(contains(lines.back(), " passed, 0 failed, 0 errors")) << run.output;
}

}  // namespace
