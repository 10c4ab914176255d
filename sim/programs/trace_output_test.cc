// `orvessa-sim run --trace FILE`: several files make one trace, one after another, written once
// the run ends; a trace that cannot be written is said so and makes the run's status 2.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::contains;
using testing_support::fileBytes;
using testing_support::runCommand;
using testing_support::ToolRun;

class TraceOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write("a.scn", "settings isOrvessaActive=true\nstart\nexpect snapshot isOrvessaActive true\n");
    write("b.scn", "start\ntoggle\nexpect snapshot isOrvessaActive true\n");
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(folder_.path() / name) << text; }
  ToolRun sim(const std::string& arguments) {
    return runCommand("'" + std::string(ORVESSA_SIM_TOOL) + "' --no-colour " + arguments + " 2>&1");
  }
  std::string path(const std::string& name) const { return (folder_.path() / name).string(); }

  testing_support::TempFolder folder_;
};

TEST_F(TraceOutputTest, FilesFollowOneAnotherInOneTrace) {
  const ToolRun run = sim("run '" + path("a.scn") + "' '" + path("b.scn") + "' --trace '" + path("run.json") + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "trace: " + path("run.json") + "\n")) << run.output;
  const nlohmann::json trace = nlohmann::json::parse(fileBytes(path("run.json")));
  std::vector<std::pair<std::string, double>> files;
  for (const auto& event : trace["traceEvents"])
    if (event["ph"] == "X" && event["cat"] == "file") files.emplace_back(event["name"], event["ts"].get<double>());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].first, path("a.scn"));
  EXPECT_EQ(files[1].first, path("b.scn"));
  EXPECT_LT(files[0].second, files[1].second);
}

// Where a trace cannot go: a folder is never replaced, and the run says why, still closing its
// report; the status is 2 whatever the scenarios did.
TEST_F(TraceOutputTest, AFolderAtTheNameIsRefused) {
  fs::create_directory(path("taken"));
  std::ofstream(path("taken/kept")) << "kept";
  const ToolRun run = sim("run '" + path("a.scn") + "' --trace '" + path("taken") + "'");
  EXPECT_EQ(run.status, 2) << run.output;
  // Found out before the run, not after it.
  EXPECT_TRUE(contains(run.output, "--trace " + path("taken") + ": " + path("taken") + " is a folder; nothing ran")) << run.output;
  EXPECT_FALSE(contains(run.output, "passed")) << run.output;
  EXPECT_EQ(fileBytes(path("taken/kept")), "kept");
}

// A trace on standard output is the output, whatever name says so: "-", /dev/stdout, or the file
// standard output is redirected to. The run's report goes to the error stream then, so that what
// standard output holds is the trace alone.
TEST_F(TraceOutputTest, ATraceOnStandardOutputMovesTheReportToTheErrorStream) {
  const std::string tool = "'" + std::string(ORVESSA_SIM_TOOL) + "' --no-colour run '" + path("a.scn") + "' --trace ";
  const std::string err = " 2>'" + path("err.txt") + "'";
  for (const std::string& name : {std::string("-"), std::string("/dev/stdout")}) {
    const ToolRun run = runCommand(tool + name + err);
    EXPECT_EQ(run.status, 0) << name << run.output;
    EXPECT_FALSE(nlohmann::json::parse(run.output, nullptr, false).is_discarded()) << name << ": " << run.output;
    EXPECT_TRUE(contains(fileBytes(path("err.txt")), "1 passed, 0 failed, 0 errors")) << name;
  }
  // Redirected to a file, and that file named: the trace is written through standard output.
  const ToolRun run = runCommand(tool + "'" + path("out.json") + "' >'" + path("out.json") + "'" + err);
  EXPECT_EQ(run.status, 0) << fileBytes(path("err.txt"));
  EXPECT_FALSE(nlohmann::json::parse(fileBytes(path("out.json")), nullptr, false).is_discarded()) << fileBytes(path("out.json"));
  EXPECT_TRUE(contains(fileBytes(path("err.txt")), "1 passed, 0 failed, 0 errors"));
  // Another file is not standard output: the report stays there, naming the trace.
  const ToolRun elsewhere = runCommand(tool + "'" + path("t.json") + "'" + err);
  EXPECT_TRUE(contains(elsewhere.output, "trace: " + path("t.json") + "\n")) << elsewhere.output;
  EXPECT_TRUE(contains(elsewhere.output, "1 passed, 0 failed, 0 errors")) << elsewhere.output;
}

// The tour's trace, as a viewer reads it: an arrow is one start and one end (a post that woke two
// observers starts two), and every step is on the first view: none takes more than a few
// milliseconds of the timeline, however much virtual time it moved on.
TEST_F(TraceOutputTest, TheToursTraceHasAnArrowPerDeliveryAndEveryStepInView) {
  const ToolRun run = sim("-q run '" + std::string(ORVESSA_SOURCE_DIR) + "/scenarios/tour.scn' --trace '" + path("tour.json") + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  const nlohmann::json trace = nlohmann::json::parse(fileBytes(path("tour.json")));
  std::map<uint64_t, std::pair<int, int>> ends;  // by id: starts, ends
  size_t steps = 0;
  double lastVirtual = 0;
  for (const auto& event : trace["traceEvents"]) {
    if (event["ph"] == "s") ++ends[event["id"]].first;
    if (event["ph"] == "f") ++ends[event["id"]].second;
    if (event["ph"] == "X" && event.contains("args") && event["args"].contains("line")) {
      ++steps;
      EXPECT_LE(event["dur"].get<double>(), 5000) << event.dump();
      EXPECT_GE(event["args"]["virtualTime"].get<double>(), lastVirtual) << event.dump();
      lastVirtual = event["args"]["virtualTime"];
    }
  }
  EXPECT_GT(ends.size(), 20u);
  for (const auto& [id, count] : ends) EXPECT_EQ(count, std::make_pair(1, 1)) << "flow " << id;
  EXPECT_GT(steps, 50u);
  EXPECT_GT(lastVirtual, 3600) << "the tour moves the clock on by hours";
}

}  // namespace
