// `orvessa-sim run` at its edges: a stop signal in the middle of a run still gives the closing line,
// every report asked for and no leftover device; a report that cannot be written is found out before
// anything runs; a device name that names no device is refused with the nearest one.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "sim/session/session.h"
#include "tests/child_process.h"
#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::contains;
using testing_support::fileBytes;
using testing_support::runCommand;
using testing_support::ToolRun;

constexpr const char* kPasses = "settings isOrvessaActive=true\nstart\nexpect snapshot isOrvessaActive true\n";

class RunEdgesTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path path = folder_.path() / name;
    std::ofstream(path) << text;
    return path;
  }
  static std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }
  ToolRun sim(const std::string& arguments, const std::string& environment = "") {
    return runCommand(environment + " '" + std::string(ORVESSA_SIM_TOOL) + "' --no-colour " + arguments + " 2>&1");
  }
  // Temporary devices the runs left in `temporary`.
  static std::vector<std::string> leftDevices(const fs::path& temporary) {
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary))
      if (entry.path().filename().string().starts_with("orvessa-phone-")) left.push_back(entry.path().string());
    return left;
  }

  testing_support::TempFolder folder_;
};

// The second file is standard input, a pipe the test never closes: once the run has read what was
// typed into it, it is inside that file, waiting for the rest, when the signal comes.
TEST_F(RunEdgesTest, AStopSignalEndsTheRunWithItsReportsAndNoLeftoverDevice) {
  const struct {
    int signal;
    const char* name;
    int status;
  } cases[] = {{SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = folder_.path() / c.name;
    const fs::path temporary = out / "tmp";
    fs::create_directories(temporary);
    const fs::path first = write(std::string(c.name) + "-first.scn", kPasses);
    testing_support::ChildProcess run({"/usr/bin/env", "TMPDIR=" + temporary.string(), ORVESSA_SIM_TOOL, "--no-colour",
                                       "run", first.string(), "-", "--junit", (out / "j.xml").string(), "--html",
                                       (out / "s.html").string(), "--trace", (out / "t.json").string()});
    ASSERT_TRUE(run.started());
    ASSERT_NE(run.waitFor("passed"), std::string::npos) << run.said();
    run.type("say never run");
    ASSERT_TRUE(run.waitForInputRead()) << run.said();
    run.sendSignal(c.signal);
    EXPECT_EQ(run.exitStatus(), c.status) << run.said();
    const std::string said = run.said();
    EXPECT_TRUE(contains(said, std::string("cut short by ") + c.name)) << said;
    EXPECT_TRUE(contains(said, "CUT")) << said;
    EXPECT_FALSE(contains(said, "never run")) << said;
    EXPECT_TRUE(contains(said, std::string("1 passed, 0 failed, 0 errors, 1 cut short, stopped by ") + c.name +
                                   " (2 files, 1 expectation, "))
        << said;
    const std::string junit = fileBytes(out / "j.xml");
    EXPECT_TRUE(contains(junit, "<testsuite name=\"" + first.string() + "\" tests=\"1\" failures=\"0\"")) << junit;
    EXPECT_TRUE(contains(junit, std::string("<skipped message=\"cut short by ") + c.name)) << junit;
    EXPECT_TRUE(contains(fileBytes(out / "s.html"), first.filename().string()));
    EXPECT_TRUE(contains(fileBytes(out / "t.json"), first.filename().string()));
    EXPECT_TRUE(contains(said, "storyboard: ") && contains(said, "trace: ")) << said;
    EXPECT_EQ(leftDevices(temporary), std::vector<std::string>{});
  }
}

// Inside one scenario the signal ends it after the step it came in, not in the middle of one.
TEST(RunStop, AScriptIsCutAfterTheCurrentStep) {
  volatile std::sig_atomic_t stop = 0;
  struct StopAfterFirst : sim::cli::StepObserver {
    volatile std::sig_atomic_t* stop;
    void stepDone(const sim::cli::StepOutcome&) override { *stop = SIGINT; }
  } observer;
  observer.stop = &stop;
  sim::cli::SessionOptions options;
  options.stopSignal = &stop;
  fs::path device;
  {
    sim::cli::Session session(options);
    device = session.deviceRoot();
    session.addObserver(&observer);
    const sim::cli::Script script = sim::cli::parseScript(std::string(kPasses) + "expect launches 1\n", "s.scn");
    ASSERT_TRUE(script.ok());
    EXPECT_EQ(session.runScript(script), sim::cli::StepResult::Passed);
    EXPECT_EQ(session.stepsRun(), 1);
    EXPECT_EQ(session.cut(), SIGINT);
  }
  EXPECT_FALSE(fs::exists(device)) << "the temporary device goes with the session";
}

TEST_F(RunEdgesTest, AReportThatCannotBeWrittenIsRefusedBeforeAnythingRuns) {
  const fs::path scenario = write("a.scn", kPasses);
  write("a-file", "");
  fs::create_directory(folder_.path() / "a-folder");
  const struct {
    const char* option;
    std::string path;
    const char* problem;
  } cases[] = {
      {"--junit", (folder_.path() / "missing/j.xml").string(), "does not exist"},
      {"--html", (folder_.path() / "missing/s.html").string(), "does not exist"},
      {"--trace", (folder_.path() / "missing/t.json").string(), "does not exist"},
      {"--junit", (folder_.path() / "a-file/j.xml").string(), "cannot reach"},
      {"--html", (folder_.path() / "a-folder").string(), "is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.path);
    const fs::path device = folder_.path() / "phone";
    const ToolRun run = sim("run " + quoted(scenario) + " --device " + quoted(device) + " " + c.option + " " + quoted(c.path));
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_TRUE(contains(run.output, std::string("run: ") + c.option + " ")) << run.output;
    EXPECT_TRUE(contains(run.output, c.problem)) << run.output;
    EXPECT_TRUE(contains(run.output, "nothing ran")) << run.output;
    EXPECT_FALSE(contains(run.output, "passed")) << run.output;
    EXPECT_FALSE(fs::exists(device)) << "no step ran on it";
  }
  // Standard output and a new name in an existing folder are fine.
  EXPECT_EQ(sim("run " + quoted(scenario) + " --junit " + quoted(folder_.path() / "j.xml") + " --trace - >/dev/null").status, 0);
  EXPECT_TRUE(fs::exists(folder_.path() / "j.xml"));
}

TEST_F(RunEdgesTest, AnUnknownDeviceNameIsRefusedAFolderIsMade) {
  const fs::path scenario = write("a.scn", kPasses);
  const std::string env = "ORVESSA_DEVICES=" + quoted(folder_.path() / "devices") + " ";
  ASSERT_EQ(sim("device create nightphone", env).status, 0);
  const struct {
    std::string arguments;
    int status;
    const char* said;  // a part of what it says
  } cases[] = {
      {"run --device nightphon", 2, "no such device 'nightphon'; did you mean 'nightphone'?"},
      {"run -d nightphon", 2, "did you mean 'nightphone'?"},
      {"run --device zzz", 2, "'orvessa-sim device create zzz' makes one"},
      {"run --device nightphone", 0, "passed"},
      {"run --device " + quoted(folder_.path() / "newphone"), 0, "passed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = sim(c.arguments + " " + quoted(scenario), env);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_TRUE(contains(run.output, c.said)) << run.output;
  }
  EXPECT_FALSE(fs::exists(folder_.path() / "devices/nightphon")) << "no device made for the typo";
  EXPECT_TRUE(fs::exists(folder_.path() / "newphone/.sim"));
  // The default device by name is held to the same rule.
  EXPECT_TRUE(contains(sim("run " + quoted(scenario), env + "ORVESSA_DEVICE=nightphon").output, "did you mean 'nightphone'?"));
}

}  // namespace
