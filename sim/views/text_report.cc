/*
 * Narrates a session as text. stepDone sends failed expectations and errors to err_ whatever
 * `quiet` says, and everything else to out_ only when not quiet. Input steps go through inputDone,
 * which prints what changed and then updates screens_, so that the next drawScreens shows only
 * what arrived since this report last looked. Every text that comes from outside passes through
 * shown().
 */
#include "sim/views/text_report.h"

#include "sim/language/vocabulary.h"
#include "sim/platform/services/alerts_on_screen.h"

namespace sim::cli {
namespace {

// Joins the step's arguments from `first` onwards with single spaces. For arguments "a", "b", "c"
// and first 1 this gives "b c".
std::string joinFrom(const Step& step, size_t first) {
  std::string text;
  for (size_t i = first; i < step.size(); ++i) text += (i > first ? " " : "") + step.arg(i);
  return text;
}

}  // namespace

void TextReport::stepDone(const StepOutcome& outcome) {
  const Step& step = outcome.step;
  // Checked before the kind, so any step that erred prints only this line. For an input step that
  // erred, inputDone is not called, and screens_ keeps its old marks.
  if (outcome.error) {
    err_ << shown(step.where()) << ": error: " << shown(outcome.message) << "\n";
    return;
  }
  switch (outcome.kind) {
    case StepOutcome::Kind::Expectation:
      if (outcome.failed)
        err_ << shown(step.where()) << ": " << style_.red("expectation failed") << ": " << shown(joinFrom(step, 0)) << "\n"
             << "    expected: " << shown(outcome.expected) << "\n"
             << "    actual:   " << shown(outcome.actual) << "\n";
      else if (!quiet_)
        out_ << "    " << style_.green("\u2713 ") << shown(joinFrom(step, 1)) << "\n";
      return;
    case StepOutcome::Kind::Say:
      if (!quiet_) out_ << "\n" << style_.bold("\u25b6 " + shown(outcome.message)) << "\n";
      return;
    case StepOutcome::Kind::Show:
      // The settings snapshot is added only while the phone is running and holds settings.
      if (quiet_ || !outcome.view) return;
      out_ << drawPhone(outcome.view->phone, style_);
      if (outcome.view->phone.running && outcome.view->phone.settings)
        out_ << describeSnapshot(*outcome.view->phone.settings, style_);
      return;
    case StepOutcome::Kind::Input:
      // A step with nothing to show (holding the run loop) has no view.
      if (outcome.view) inputDone(outcome, *outcome.view);
      return;
  }
}

void TextReport::inputDone(const StepOutcome& outcome, const StepView& view) {
  const PhoneView& phone = view.phone;
  if (!quiet_) {
    const Step& step = outcome.step;
    out_ << style_.dim(shown(step.line ? step.where() : step.file)) << "  " << style_.bold(shown(joinFrom(step, 0))) << "\n";
    // The label is printed once; later lines get blanks of the same width so that they line up
    // under the first.
    const char* label = "    file     ";
    for (const std::string& line : diffEntries(view.fileBefore, phone.file, style_)) {
      out_ << label << line << "\n";
      label = "             ";
    }
    std::string posted;
    for (const auto& [name, count] : view.posted)
      posted += (posted.empty() ? "" : ", ") + shown(name) + " \u00d7" + std::to_string(count);
    if (!posted.empty()) out_ << "    posted   " << posted << "\n";
    if (view.vibrations) out_ << "    vibrated \u00d7" << view.vibrations << "\n";
    if (!view.answer.empty()) out_ << "    answer   " << shown(view.answer) << "\n";
    for (const std::string& event : view.recorded) out_ << "    phone    " << shown(event) << "\n";
    if (view.snapshotChanged) out_ << "    snapshot " << phone.snapshot << "\n";
    // The screens: what arrived since the last report, from how far each list was seen.
    if (phone.running) out_ << drawScreens(screens_, phone, style_);
    const std::vector<AlertOnScreen>& alerts = phone.alerts;
    const std::vector<AlertOnScreen>& lastAlerts = view.before.alerts;
    // The alert is redrawn only when the number of alerts changed, or the front alert's id or
    // countdown did. The front comparisons run only when the sizes are equal, since an unequal
    // size already decides. With the same two alerts and the countdown going from 5 to 4, the
    // alert is redrawn.
    if (alerts.size() != lastAlerts.size() || (!alerts.empty() && alerts.front().id != lastAlerts.front().id) ||
        (!alerts.empty() && alerts.front().countDown != lastAlerts.front().countDown))
      out_ << drawAlert(alerts, style_);
    if (view.drawStatusBar) {
      std::string bar = drawStatusBar(phone.icon, phone.clockShown, style_);
      // Prints the status bar one line at a time, indented four spaces to sit with the other
      // detail lines.
      for (size_t at = 0; at < bar.size();) {
        size_t end = bar.find('\n', at);
        out_ << "    " << bar.substr(at, end - at) << "\n";
        at = end + 1;
      }
      if (!phone.modeShown.empty()) out_ << "    mode     " << shown(phone.modeShown) << "\n";
    }
  }
  // Marks are taken even when quiet, but only from a running phone; until then they stay unseen,
  // so every list counts as new.
  if (phone.running) screens_ = marksOf(phone);
}

}  // namespace sim::cli
