/*
 * Collects step outcomes into scenarios, each split into chapters by `say` lines and each chapter
 * into frames, one per input or show step. Expectations attach to the newest frame. Per scenario
 * and overall it counts steps, expectations, failures and errors, and records each problem with an
 * anchor. html renders all of this as one page, and write hands that page to writeOutputFile. A
 * frame's id is "step-N" from nextAnchor_, or "problem-N" from the problem count when it holds an
 * error, so the summary's links land on the frames and bad lines they name.
 */
#include "sim/views/storyboard.h"

#include "sim/views/assets.h"

#include <sstream>

#include "sim/files/atomic_file.h"

namespace sim::cli {

// Starts with one empty, unheaded chapter so that chapters.back() exists for steps that come
// before any `say`.
void Storyboard::beginScenario(const std::string& name) {
  Scenario scenario;
  scenario.name = name;
  scenario.chapters.emplace_back();
  scenarios_.push_back(std::move(scenario));
}

// Adds no chapters; html shows such a scenario only through its bad lines and skips its chapter
// loop.
void Storyboard::scenarioNotRun(const std::string& name, const std::vector<ParseError>& problems) {
  Scenario scenario;
  scenario.name = name;
  scenario.ran = false;
  for (const ParseError& problem : problems) {
    // Numbered from the problem count before the push, so the first problem is problem-1, matching
    // its position in the summary list plus one.
    const std::string anchor = "problem-" + std::to_string(problems_.size() + 1);
    const std::string where = problem.line ? problem.file + ":" + std::to_string(problem.line) : problem.file;
    problems_.push_back({anchor, where, {}, "error: " + problem.message});
    scenario.badLines.emplace_back(anchor, problem);
    ++scenario.errors;
    ++errors_;
  }
  scenarios_.push_back(std::move(scenario));
}

// Steps that arrive before any beginScenario go into a scenario named "scenario", created here.
Storyboard::Scenario& Storyboard::current() {
  if (scenarios_.empty()) beginScenario("scenario");
  return scenarios_.back();
}

// The frame an expectation belongs to: the last step that ran, in this chapter or an earlier one.
Storyboard::Frame& Storyboard::lastFrame(const Step& step) {
  // Searches backwards from the newest chapter. If no frame exists yet, a frame for the
  // expectation's own step is made, so its check still has a place and an anchor.
  Scenario& scenario = current();
  for (auto chapter = scenario.chapters.rbegin(); chapter != scenario.chapters.rend(); ++chapter)
    if (!chapter->frames.empty()) return chapter->frames.back();
  Frame frame;
  frame.anchor = "step-" + std::to_string(++nextAnchor_);
  frame.step = step;
  scenario.chapters.back().frames.push_back(std::move(frame));
  return scenario.chapters.back().frames.back();
}

void Storyboard::stepDone(const StepOutcome& outcome) {
  Scenario& scenario = current();
  // Every kind of outcome counts as a step, `say` lines included.
  ++scenario.steps;
  const Step& step = outcome.step;
  switch (outcome.kind) {
    case StepOutcome::Kind::Say:
      // A `say` opens a new chapter headed by its message; later frames go into it.
      scenario.chapters.push_back({outcome.message, {}});
      return;
    case StepOutcome::Kind::Expectation: {
      ++scenario.checks;
      Frame& frame = lastFrame(step);
      CheckLine check;
      check.where = step.where();
      check.text = stepText(step);
      check.failed = outcome.failed;
      check.error = outcome.error;
      check.expected = outcome.expected;
      check.actual = outcome.actual;
      check.message = outcome.message;
      // An error takes precedence over a failure: an outcome with both is counted only as an
      // error.
      if (check.failed || check.error) {
        check.anchor = "problem-" + std::to_string(problems_.size() + 1);
        problems_.push_back({check.anchor, check.where, check.text,
                             check.error ? "error: " + check.message
                                         : "expected " + check.expected + ", actual " + check.actual});
        ++(check.error ? scenario.errors : scenario.failed);
        ++(check.error ? errors_ : failures_);
      }
      frame.checks.push_back(std::move(check));
      return;
    }
    case StepOutcome::Kind::Input:
    case StepOutcome::Kind::Show: {
      Frame frame;
      frame.anchor = "step-" + std::to_string(++nextAnchor_);
      frame.step = step;
      if (outcome.view) frame.view = *outcome.view;
      if (outcome.error) {
        frame.error = true;
        frame.errorMessage = outcome.message;
        // An erroring frame is linked by its problem anchor; the step number it drew from
        // nextAnchor_ is then not used.
        frame.anchor = "problem-" + std::to_string(problems_.size() + 1);
        problems_.push_back({frame.anchor, step.where(), stepText(step), "error: " + outcome.message});
        ++scenario.errors;
        ++errors_;
      }
      scenario.chapters.back().frames.push_back(std::move(frame));
      return;
    }
  }
}

std::string Storyboard::html() const {
  std::ostringstream out;
  // Step and expectation totals are summed from the scenarios, while failures and errors come from
  // the running totals kept in stepDone.
  int steps = 0, checks = 0;
  for (const Scenario& scenario : scenarios_) {
    steps += scenario.steps;
    checks += scenario.checks;
  }
  std::string names;
  // Scenario names joined by ", ", for example "a, b", for the title and heading.
  for (const Scenario& scenario : scenarios_) names += (names.empty() ? "" : ", ") + scenario.name;
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         // Nothing from the network, no script: the file is all there is.
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>Storyboard: " << escapeHtml(names) << "</title>\n<style>" << phoneStyles() << assets::kStoryboardCss << "</style></head><body>\n";

  // Scenarios as the runner counts them: one that did not run, or stopped, is an error.
  int passedFiles = 0, failedFiles = 0, errorFiles = 0;
  for (const Scenario& scenario : scenarios_) {
    // An error or a scenario that never ran outranks failures: a scenario with one failure and one
    // error counts as an error.
    if (scenario.errors || !scenario.ran)
      ++errorFiles;
    else if (scenario.failed)
      ++failedFiles;
    else
      ++passedFiles;
  }
  // An empty storyboard never counts as passed.
  const bool passed = failures_ == 0 && errors_ == 0 && failedFiles == 0 && errorFiles == 0 && !scenarios_.empty();
  out << "<header><h1>Storyboard: " << escapeHtml(names) << "</h1>"
      << "<div class=\"summary " << (passed ? "passed" : "failed") << "\" data-failures=\"" << failures_
      << "\" data-errors=\"" << errors_ << "\" data-passed-files=\"" << passedFiles << "\" data-failed-files=\""
      << failedFiles << "\" data-error-files=\"" << errorFiles << "\"><b>" << passedFiles << " passed, " << failedFiles
      << " failed, " << errorFiles << (errorFiles == 1 ? " error" : " errors")
      << (skipped_.empty() ? std::string() : ", " + std::to_string(skipped_.size()) + " not run (--stop-on-failure)")
      << "</b> \u00b7 " << steps << " steps, "
      << checks << " expectations, " << failures_ << " failed"
      << (errors_ ? ", " + std::to_string(errors_) + " errors (bad lines, steps that could not run)" : std::string())
      << (passed ? " \u2014 every expectation held" : scenarios_.empty() ? " \u2014 nothing ran" : "") << "</div>";
  // Problems are listed in the order they were recorded, each linking to its frame or bad line.
  if (!problems_.empty()) {
    out << "<ul class=\"problems\">";
    for (const Problem& problem : problems_)
      out << "<li><a href=\"#" << problem.anchor << "\">" << escapeHtml(problem.where) << "</a>"
          << (problem.text.empty() ? std::string() : " <code>" + escapeHtml(problem.text) + "</code>") << ": "
          << escapeHtml(problem.detail) << "</li>";
    out << "</ul>";
  }
  out << "</header>\n<main>\n";
  for (const Scenario& scenario : scenarios_) {
    // The same ranking as the summary counts, so each section's verdict agrees with them.
    const char* verdict = scenario.errors || !scenario.ran ? "error" : scenario.failed ? "failed" : "passed";
    out << "<section class=\"scenario " << verdict << "\" data-name=\"" << escapeHtml(scenario.name)
        << "\" data-verdict=\"" << verdict << "\"><h2>" << escapeHtml(scenario.name) << " <small>";
    // Each bad line's id is the anchor recorded in scenarioNotRun, so the summary's problem links
    // reach it.
    if (!scenario.ran) {
      out << "<b>ERROR</b>: " << scenario.badLines.size() << (scenario.badLines.size() == 1 ? " problem" : " problems")
          << ", nothing ran</small></h2>\n<ul class=\"bad-lines\">";
      for (const auto& [anchor, bad] : scenario.badLines)
        out << "<li id=\"" << anchor << "\"><code>"
            << escapeHtml(bad.line ? bad.file + ":" + std::to_string(bad.line) : bad.file) << "</code>: "
            << escapeHtml(bad.message) << "</li>";
      out << "</ul></section>\n";
      continue;
    }
    out << scenario.steps << " steps, " << scenario.checks << " expectations, " << scenario.failed << " failed"
        << (scenario.errors ? ", " + std::to_string(scenario.errors) + " errors" : std::string()) << "</small></h2>\n";
    for (const Chapter& chapter : scenario.chapters) {
      // Skips a chapter with neither heading nor frames, such as the initial empty chapter of a
      // scenario that opens with `say`.
      if (chapter.frames.empty() && chapter.heading.empty()) continue;
      if (!chapter.heading.empty()) out << "<h3 class=\"say\">\u25b6 " << escapeHtml(chapter.heading) << "</h3>\n";
      out << "<div class=\"frames\">\n";
      for (const Frame& frame : chapter.frames) {
        bool problem = frame.error;
        // A frame is marked when its own step erred or any of its checks failed or erred.
        for (const CheckLine& check : frame.checks) problem |= check.failed || check.error;
        out << "<article class=\"frame" << (problem ? " has-problem" : "") << "\" id=\"" << frame.anchor
            << "\" data-where=\"" << escapeHtml(frame.step.where()) << "\">";
        if (frame.view) out << drawPhoneHtml(*frame.view, /*live=*/false);
        // Steps without a view are passed to drawStepDetails as a null view.
        out << drawStepDetails(frame.step, frame.view ? &*frame.view : nullptr, frame.checks, frame.errorMessage)
            << "</article>\n";
      }
      out << "</div>\n";
    }
    out << "</section>\n";
  }
  // Skipped scenarios come after every recorded one and add nothing to the counts.
  for (const std::string& name : skipped_)
    out << "<section class=\"scenario skipped\" data-name=\"" << escapeHtml(name) << "\" data-verdict=\"not-run\"><h2>"
        << escapeHtml(name) << " <small>not run: --stop-on-failure stopped the run at an earlier failure</small></h2></section>\n";
  out << "</main></body></html>\n";
  return out.str();
}

bool Storyboard::write(const std::filesystem::path& path, std::string* reason) const {
  // The page is rebuilt from the collected state on each call.
  return writeOutputFile(path, html(), reason);
}

}  // namespace sim::cli
