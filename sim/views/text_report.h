// The narrated text report: after each step its line, what it changed (the settings file, posts,
// vibrations, the phone's record, the tweak's snapshot), the screens and the alert when they
// changed, and the status bar; `show` draws the whole phone. Failed expectations and errors go to
// the error stream, with their file and line. The demo, the shell, the live server and `run -v`
// attach it to their session.
#pragma once

#include <ostream>

#include "sim/language/style.h"
#include "sim/session/step_view.h"
#include "sim/views/render.h"

namespace sim::cli {

class TextReport : public StepObserver {
 public:
  // `quiet`: only failures and errors.
  TextReport(std::ostream& out, std::ostream& err, Style style, bool quiet)
      : out_(out), err_(err), style_(style), quiet_(quiet) {}
  void stepDone(const StepOutcome& outcome) override;

 private:
  void inputDone(const StepOutcome& outcome, const StepView& view);

  std::ostream& out_;
  std::ostream& err_;
  Style style_;
  bool quiet_;
  ScreenMarks screens_;  // how far this report has shown each screen's list
};

}  // namespace sim::cli
