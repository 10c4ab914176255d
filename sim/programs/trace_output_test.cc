// `orvessa-sim run --trace FILE`: several files make one trace, one after another, written once
// the run ends; a trace that cannot be written is said so and makes the run's status 2.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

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

}  // namespace
