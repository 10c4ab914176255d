// The live page's step runner, on the main thread: runs each line the page sends through the
// parser and the session, keeps the steps taken (the page's list, the scenario to save, the trace)
// and draws the state the page shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/files/files_folder.h"
#include "sim/programs/outside_steps.h"
#include "sim/session/session.h"
#include "sim/session/step_view.h"
#include "sim/views/phone_view.h"
#include "sim/views/trace.h"

namespace sim::cli {

// An answer to one request: its HTTP status and its body.
struct StepReply {
  int status = 200;
  std::string json;
};

// A step's answer as the page reads it: {"result":..., "line":..., "message":..., "expected":...}.
std::string replyJson(std::string_view result, const std::string& line, const std::string& message = {},
                      const std::string& expected = {}, const std::string& actual = {});

class LiveSteps : public StepObserver {
 public:
  // Observes `session` from now on; `files` is the only folder `settings from` may read (none:
  // nothing), since every step here arrives over the network.
  LiveSteps(Session& session, const FilesFolder* files);
  ~LiveSteps() override;
  LiveSteps(const LiveSteps&) = delete;
  LiveSteps& operator=(const LiveSteps&) = delete;

  // The first lines of the scenario to save: the device as found, then the home screen's start.
  void begin();
  // Parses and runs one line as a step. A line the parser or the session refused is answered 200
  // with result "refused": the request itself was fine.
  StepReply runLine(const std::string& line);
  // What other processes posted arrives on the run loop; it shows as a step of its own.
  void serveOutside();
  // The page's state as JSON: the phone drawn, the last step's details, the steps so far, the file.
  std::string stateJson();
  // The steps so far as a scenario file, and as a trace.
  std::string scenarioText() const;
  std::string traceJson() { return trace_.json(); }

  void stepDone(const StepOutcome& outcome) override;

 private:
  struct RunStep {
    std::string line;
    std::string result;  // passed, failed, error, outside
  };
  static bool isOutside(const Step& step) { return step.file == "live" && step.line == 0; }

  Session& session_;
  OutsideChanges outside_;  // observes the session before this does: its steps are ready in stepDone
  Trace trace_;             // the session so far, for /trace
  std::vector<RunStep> steps_;
  std::vector<std::string> scenario_;  // the lines to save, comments included
  std::optional<StepView> lastView_;
  Step lastStep_;
  std::string lastError_;
  std::vector<CheckLine> lastChecks_;
  std::string currentMessage_, currentExpected_, currentActual_;
  int nextLine_ = 0;
};

}  // namespace sim::cli
