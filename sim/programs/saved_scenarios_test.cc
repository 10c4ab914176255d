// A scenario saved from the shell or the live page replays what the phone went through: what
// another process changed in between is saved as the steps that make the same change, failed
// expectations are left as comments, and replaying the save on a fresh device passes with the same
// record, step by step.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/language/outside_text.h"
#include "tests/child_process.h"
#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::fileBytes;
using testing_support::contains;
using testing_support::quoted;
using namespace std::chrono_literals;
using testing_support::TempFolder;
using testing_support::runCommand;




using Child = testing_support::ChildProcess;

// One step of a text report: its text and what the phone recorded during it.
struct ReportStep {
  std::string text;
  std::vector<std::string> recorded;
};

// The steps of a narrated text report: a step starts at "PLACE  STEP" (the place as the session
// names it), the phone's record follows as "    phone    EVENT".
std::vector<ReportStep> reportSteps(const std::string& report) {
  std::vector<ReportStep> steps;
  std::istringstream lines(report);
  const std::regex heading(R"(^(\S+:\d+|\(another process\)|live)  (.*)$)");
  std::smatch found;
  for (std::string line; std::getline(lines, line);) {
    if (const size_t cleared = line.rfind("\r\033[K"); cleared != std::string::npos) line.erase(0, cleared + 4);
    if (std::regex_match(line, found, heading))
      steps.push_back({found[2], {}});
    else if (line.starts_with("    phone    ") && !steps.empty())
      steps.back().recorded.push_back(line.substr(13));
  }
  return steps;
}

// Runs the saved scenario on a fresh device: its exit status and narrated report.
testing_support::ToolRun replay(const fs::path& saved) {
  // The step-by-step report: `run -v` where the default prints one line a file.
  const bool verbose = contains(runCommand(testing_support::quoted(ORVESSA_SIM_TOOL) + " run --help 2>&1").output, "--verbose");
  return runCommand(testing_support::quoted(ORVESSA_SIM_TOOL) + " --no-colour run " + (verbose ? "-v " : "") + quoted(saved) + " 2>&1");
}

// The original session's steps against the replay's, step by step: a step typed is one step of the
// replay with the same record; what another process did is the run of saved steps up to the next
// step typed, whose records together are the original's.
void expectSameRecord(const std::vector<ReportStep>& session, const std::vector<ReportStep>& replayed,
                      const std::string& outsideText) {
  // Changes from other processes one after the other are one run of saved steps.
  std::vector<ReportStep> original;
  for (const ReportStep& step : session) {
    if (!original.empty() && step.text.starts_with(outsideText) && original.back().text.starts_with(outsideText))
      original.back().recorded.insert(original.back().recorded.end(), step.recorded.begin(), step.recorded.end());
    else
      original.push_back(step);
  }
  size_t at = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    SCOPED_TRACE("original step " + std::to_string(i + 1) + ": " + original[i].text);
    if (original[i].text.starts_with(outsideText)) {
      const std::string next = i + 1 < original.size() ? original[i + 1].text : std::string();
      std::vector<std::string> together;
      size_t taken = 0;
      for (; at < replayed.size() && replayed[at].text != next; ++at, ++taken)
        together.insert(together.end(), replayed[at].recorded.begin(), replayed[at].recorded.end());
      EXPECT_GT(taken, 0u) << "another process's change is no step of the replay";
      EXPECT_EQ(together, original[i].recorded);
      continue;
    }
    ASSERT_LT(at, replayed.size()) << "the replay ends early";
    EXPECT_EQ(replayed[at].text, original[i].text);
    EXPECT_EQ(replayed[at].recorded, original[i].recorded);
    ++at;
  }
  EXPECT_EQ(at, replayed.size()) << "the replay has steps the session did not";
}

std::string tool(const char* name) { return quoted(fs::path(ORVESSA_SIM_TOOL).parent_path() / name); }

TEST(SavedScenarios, FromTheShellReplayWithWhatAnotherProcessChanged) {
  TempFolder folder;
  const fs::path device = folder.path() / "phone";
  const fs::path saved = folder.path() / "saved.scn";
  const std::string prefs = tool("orvessa-prefs") + " --device " + quoted(device) + " ";
  Child shell({ORVESSA_SIM_TOOL, "--no-colour", "shell", "--device", device.string()});
  size_t mark = 0;
  // Each step, then a narration whose line says the step is done.
  int said = 0;
  auto step = [&](const std::string& line) {
    shell.type(line);
    const std::string done = "step done " + std::to_string(++said);
    shell.type("say " + done);
    mark = shell.waitFor(done, mark);
    ASSERT_NE(mark, std::string::npos) << line << "\n" << shell.said();
  };
  auto outside = [&](const std::string& command, const std::string& shows) {
    ASSERT_EQ(runCommand(prefs + command + " 2>&1").status, 0) << command;
    mark = shell.waitFor(shows, mark);
    ASSERT_NE(mark, std::string::npos) << command << "\n" << shell.said();
  };
  step("settings isOrvessaActive=true hideLS=true noIcon=true iconNoti=true Silenced:com.example.chat=true");
  step("start");
  step("lockscreen bulletin com.example.chat");
  step("expect launches 3");  // fails: kept as a comment, with what was seen
  outside("set hideLS false", "~ hideLS = true -> false");
  step("lockscreen bulletin com.example.chat");
  outside("remove Silenced:com.example.chat", "- Silenced:com.example.chat");
  outside("respring", "springboard.relaunch");
  step("expect launches 2");
  step("lockscreen bulletin com.example.chat");
  shell.type("save " + saved.string());
  ASSERT_NE(shell.waitFor("saved ", mark), std::string::npos) << shell.said();
  shell.closeInput();
  EXPECT_EQ(shell.exitStatus(), 0) << "a session that ends as asked ends well, failures or not";

  const std::string scenario = fileBytes(saved);
  EXPECT_TRUE(contains(scenario, "settings set hideLS false\npane post\n")) << scenario;
  EXPECT_TRUE(contains(scenario, "settings remove Silenced:com.example.chat\npane post\n")) << scenario;
  EXPECT_TRUE(contains(scenario, "\nrespring\n")) << scenario;
  EXPECT_TRUE(contains(scenario, "# failed, saw 1: expect launches 3\n")) << scenario;
  EXPECT_FALSE(contains(scenario, "another process")) << scenario;

  const testing_support::ToolRun again = replay(saved);
  EXPECT_EQ(again.status, 0) << again.output;
  expectSameRecord(reportSteps(shell.said()), reportSteps(again.output), "its post reached the home screen");
}

TEST(SavedScenarios, FromTheLivePageReplayWithWhatAnotherProcessChanged) {
  TempFolder folder;
  const fs::path device = folder.path() / "phone";
  const fs::path saved = folder.path() / "live.scn";
  const std::string prefs = tool("orvessa-prefs") + " --device " + quoted(device) + " ";
  Child server({ORVESSA_SIM_TOOL, "--no-colour", "serve", "--device", device.string(), "--port", "0"});
  ASSERT_NE(server.waitFor("?token="), std::string::npos) << server.said();
  std::smatch found;
  const std::string said = server.said();
  ASSERT_TRUE(std::regex_search(said, found, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))"))) << said;
  const int port = std::stoi(found[1]);
  const httplib::Headers own{{"Host", "127.0.0.1:" + std::to_string(port)},
                             {"X-Orvessa-Token", std::string(found[2])}};
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(120, 0);
  auto step = [&](const std::string& line) {
    auto reply = client.Post("/step", own, httplib::Params{{"line", line}});
    ASSERT_TRUE(reply) << line;
    EXPECT_TRUE(reply->status == 200) << line << ": " << reply->body;
  };
  size_t mark = 0;
  auto outside = [&](const std::string& command, const std::string& shows) {
    ASSERT_EQ(runCommand(prefs + command + " 2>&1").status, 0) << command;
    mark = server.waitFor(shows, mark);
    ASSERT_NE(mark, std::string::npos) << command << "\n" << server.said();
  };
  step("pane set isOrvessaActive true");
  step("pane set hideLS true");
  step("pane set Silenced:com.example.chat true");
  step("lockscreen bulletin com.example.chat");
  step("expect launches 3");  // fails: kept as a comment, with what was seen
  outside("set hideLS false", "~ hideLS = true -> false");
  step("lockscreen bulletin com.example.chat");
  outside("respring", "springboard.relaunch");
  step("expect launches 2");
  auto scenario = client.Get("/scenario", own);
  ASSERT_TRUE(scenario && scenario->status == 200);
  std::ofstream(saved) << scenario->body;
  EXPECT_TRUE(contains(scenario->body, "settings set hideLS false\npane post\n")) << scenario->body;
  EXPECT_TRUE(contains(scenario->body, "\nrespring\n")) << scenario->body;
  EXPECT_TRUE(contains(scenario->body, "\n# failed, saw 1: expect launches 3\n")) << scenario->body;
  EXPECT_FALSE(contains(scenario->body, "another process changed")) << scenario->body;
  server.closeInput();

  const testing_support::ToolRun again = replay(saved);
  EXPECT_EQ(again.status, 0) << again.output;
  expectSameRecord(reportSteps(server.said()), reportSteps(again.output), "(another process)");
}

}  // namespace
