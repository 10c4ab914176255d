// The storyboard: one self-contained HTML file showing, for every step of one or more scenarios,
// the phone as it stood after the step beside what the step did, with a summary at the top that
// counts the scenarios passed, failed and not run for an error, and links to every failed
// expectation, error and bad line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/views/phone_view.h"
#include "sim/session/step_view.h"

namespace sim::cli {

class Storyboard : public StepObserver {
 public:
  // The steps that follow belong to this scenario, until the next one begins.
  void beginScenario(const std::string& name);
  // A scenario that did not run: its bad lines, or why it could not be read (line 0), each an error.
  void scenarioNotRun(const std::string& name, const std::vector<ParseError>& problems);
  // A scenario the run never started: --stop-on-failure stopped it at an earlier failure.
  void scenarioSkipped(const std::string& name) { skipped_.push_back(name); }
  void stepDone(const StepOutcome& outcome) override;

  int failures() const { return failures_; }
  int errors() const { return errors_; }

  // The whole page.
  std::string html() const;
  // Writes the page atomically (a temporary file beside it, flushed, renamed over it). False,
  // with `reason`, when it cannot; whatever was at `path` stays then.
  bool write(const std::filesystem::path& path, std::string* reason) const;

 private:
  struct Frame {
    std::string anchor;
    Step step;
    std::optional<StepView> view;  // none for a step that stopped or had nothing to show
    bool error = false;
    std::string errorMessage;
    std::vector<CheckLine> checks;
  };
  struct Chapter {
    std::string heading;  // a `say` line; empty before the first
    std::vector<Frame> frames;
  };
  struct Scenario {
    std::string name;
    std::vector<Chapter> chapters;
    int steps = 0, checks = 0, failed = 0, errors = 0;
    bool ran = true;
    std::vector<std::pair<std::string, ParseError>> badLines;  // anchor, bad line: why it did not run
  };
  struct Problem {
    std::string anchor, where, text, detail;
  };

  Scenario& current();
  Frame& lastFrame(const Step& step);

  std::vector<Scenario> scenarios_;
  std::vector<Problem> problems_;
  std::vector<std::string> skipped_;
  int failures_ = 0, errors_ = 0, nextAnchor_ = 0;
};

}  // namespace sim::cli
