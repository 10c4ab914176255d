#include "sim/programs/runner.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <regex>
#include <sstream>

#include "sim/files/atomic_file.h"
#include "sim/language/vocabulary.h"

namespace sim::cli {
namespace {

namespace fs = std::filesystem;

enum class Verdict { Passed, Failed, Error, NotRun };

struct Scenario {
  std::string name;  // as the user gave it, or the folder joined with the file's name
  fs::path path;     // empty for standard input
  std::string problem;  // why it could not be found or read
};

struct Result {
  const Scenario* scenario = nullptr;
  Verdict verdict = Verdict::NotRun;
  int steps = 0, expectations = 0, failed = 0;
  double seconds = 0;
  std::vector<ParseError> parseErrors;
  std::vector<Outcome> outcomes;
  std::string problem;
};

std::optional<std::string> readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

// The scenarios the paths name, in the order given; a folder's *.scn in name order.
std::vector<Scenario> collect(const std::vector<std::string>& paths) {
  std::vector<Scenario> found;
  for (const std::string& given : paths) {
    if (given == "-") {
      found.push_back({"-", {}, {}});
      continue;
    }
    std::error_code failed;
    const fs::file_status status = fs::status(given, failed);
    if (fs::is_directory(status)) {
      std::vector<fs::path> files;
      for (fs::directory_iterator it(given, failed), end; !failed && it != end; it.increment(failed))
        if (it->path().extension() == ".scn" && it->is_regular_file()) files.push_back(it->path());
      std::sort(files.begin(), files.end());
      if (failed)
        found.push_back({given, given, "cannot read the folder: " + failed.message()});
      else if (files.empty())
        found.push_back({given, given, "no scenario files (*.scn) in this folder"});
      for (const fs::path& file : files) found.push_back({file.string(), file, {}});
    } else if (status.type() == fs::file_type::not_found) {
      found.push_back({given, given, "no such file or folder"});
    } else {
      found.push_back({given, given, {}});
    }
  }
  return found;
}

std::string seconds(double value) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(2) << value << " s";
  return out.str();
}

Result runOne(const Scenario& scenario, const std::string* given, const SessionOptions& options, std::ostream& out,
              std::ostream& err, Storyboard* storyboard) {
  Result result;
  result.scenario = &scenario;
  const auto started = std::chrono::steady_clock::now();
  auto finish = [&](Verdict verdict) {
    result.verdict = verdict;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
  };
  std::optional<std::string> text;
  if (given) {
    text = *given;
  } else if (scenario.path.empty()) {
    std::ostringstream all;
    all << std::cin.rdbuf();
    text = all.str();
  } else {
    text = readWhole(scenario.path);
  }
  if (!text) {
    result.problem = "cannot read the scenario";
    err << shown(scenario.name) << ": error: " << result.problem << "\n";
    return finish(Verdict::Error);
  }
  Script script = parseScript(*text, scenario.name);
  if (!script.ok()) {
    // Every bad line at once, so that one run shows all there is to fix.
    for (const ParseError& error : script.errors)
      err << shown(error.file) << ":" << error.line << ": error: " << error.message << "\n";
    result.parseErrors = script.errors;
    return finish(Verdict::Error);
  }
  Session session(options, out, err);
  if (storyboard) {
    storyboard->beginScenario(scenario.name);
    session.addObserver(storyboard);
  }
  const StepResult ran = session.runScript(script);
  result.steps = session.stepsRun();
  result.expectations = session.expectationsChecked();
  result.failed = session.expectationsFailed();
  result.outcomes = session.outcomes();
  return finish(ran == StepResult::Error ? Verdict::Error : ran == StepResult::Failed ? Verdict::Failed : Verdict::Passed);
}

const char* verdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::Passed: return "passed";
    case Verdict::Failed: return "FAILED";
    case Verdict::Error: return "ERROR ";
    case Verdict::NotRun: return "not run";
  }
  return "";
}

std::string fileLine(const Result& result) {
  std::string line = shown(result.scenario->name) + ": " + verdictWord(result.verdict);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (!result.problem.empty()) return line + ", " + result.problem;
  if (!result.parseErrors.empty()) return line + ", " + std::to_string(result.parseErrors.size()) + " bad line(s), nothing ran";
  line += ", " + std::to_string(result.steps) + " steps, " + std::to_string(result.expectations) + " expectations";
  if (result.failed) line += ", " + std::to_string(result.failed) + " failed";
  if (result.verdict == Verdict::Error) line += ", stopped by an error";
  return line + " (" + seconds(result.seconds) + ")";
}

// Text for an XML attribute or element: as every page shows it.
std::string xml(std::string_view text) { return shownInMarkup(text); }

// One <testsuite> per scenario, one <testcase> per expectation; a step that could not run and a
// bad line are <error>s; a scenario with no expectation at all is one testcase of its own.
std::string junit(const std::vector<Result>& results, double total) {
  std::ostringstream body;
  int tests = 0, failures = 0, errors = 0;
  for (const Result& result : results) {
    if (result.verdict == Verdict::NotRun) continue;
    std::ostringstream cases;
    int suiteTests = 0, suiteFailures = 0, suiteErrors = 0;
    const std::string suite = xml(result.scenario->name);
    auto testcase = [&](const std::string& name, int line, double time, const std::string& inner) {
      ++suiteTests;
      cases << "    <testcase classname=\"" << suite << "\" name=\"" << xml(name) << "\"";
      if (line) cases << " file=\"" << suite << "\" line=\"" << line << "\"";
      cases << " time=\"" << std::fixed << std::setprecision(6) << time << "\"";
      if (inner.empty())
        cases << "/>\n";
      else
        cases << ">\n" << inner << "    </testcase>\n";
    };
    if (!result.problem.empty()) {
      ++suiteErrors;
      testcase("the scenario", 0, 0, "      <error message=\"" + xml(result.problem) + "\"/>\n");
    }
    for (const ParseError& error : result.parseErrors) {
      ++suiteErrors;
      testcase("line " + std::to_string(error.line), error.line, 0, "      <error message=\"" + xml(error.message) + "\"/>\n");
    }
    for (const Outcome& outcome : result.outcomes) {
      std::string inner;
      if (outcome.result == StepResult::Failed) {
        ++suiteFailures;
        inner = "      <failure message=\"expected " + xml(outcome.expected) + ", actual " + xml(outcome.actual) +
                "\">expected: " + xml(outcome.expected) + "\nactual:   " + xml(outcome.actual) + "</failure>\n";
      } else if (outcome.result == StepResult::Error) {
        ++suiteErrors;
        inner = "      <error message=\"" + xml(outcome.message) + "\"/>\n";
      }
      testcase("line " + std::to_string(outcome.line) + ": " + outcome.step, outcome.line, outcome.seconds, inner);
    }
    if (suiteTests == 0) testcase("runs", 0, result.seconds, "");
    tests += suiteTests;
    failures += suiteFailures;
    errors += suiteErrors;
    body << "  <testsuite name=\"" << suite << "\" tests=\"" << suiteTests << "\" failures=\"" << suiteFailures
         << "\" errors=\"" << suiteErrors << "\" time=\"" << std::fixed << std::setprecision(6) << result.seconds << "\">\n"
         << cases.str() << "  </testsuite>\n";
  }
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"orvessa-sim\" tests=\"" << tests << "\" failures=\""
      << failures << "\" errors=\"" << errors << "\" time=\"" << std::fixed << std::setprecision(6) << total << "\">\n"
      << body.str() << "</testsuites>\n";
  return out.str();
}

}  // namespace

int runScenarios(const RunOptions& run, const SessionOptions& options, std::ostream& out, std::ostream& err) {
  if (run.paths.empty()) {
    err << "orvessa-sim: run: no scenario given: a file, a folder of *.scn, or - for standard input (see orvessa-sim run --help)\n";
    return kBadInput;
  }
  std::optional<std::regex> filter;
  if (!run.filter.empty()) {
    try {
      filter.emplace(run.filter, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
      err << "orvessa-sim: run: --filter '" << shown(run.filter) << "' is not a regular expression: " << error.what() << "\n";
      return kBadInput;
    }
  }
  std::vector<Scenario> scenarios;
  int missing = 0;
  for (Scenario& scenario : collect(run.paths)) {
    if (!scenario.problem.empty()) {
      err << shown(scenario.name) << ": error: " << scenario.problem << "\n";
      ++missing;
      continue;
    }
    if (!filter || std::regex_search(scenario.name, *filter)) scenarios.push_back(std::move(scenario));
  }
  if (run.list) {
    for (const Scenario& scenario : scenarios) out << shown(scenario.name) << "\n";
    if (scenarios.empty()) err << "orvessa-sim: no scenario matches\n";
    return scenarios.empty() || missing ? kBadInput : kAllHeld;
  }
  if (scenarios.empty()) {
    err << "orvessa-sim: nothing ran: " << (missing ? "no scenario found" : "no scenario matches the filter") << "\n";
    return kBadInput;
  }

  const auto started = std::chrono::steady_clock::now();
  std::vector<Result> results;
  bool stopping = false;
  for (const Scenario& scenario : scenarios) {
    if (stopping) {
      results.emplace_back();
      results.back().scenario = &scenario;
      continue;
    }
    results.push_back(runOne(scenario, nullptr, options, out, err, run.storyboard));
    const Result& result = results.back();
    if (!options.quiet || result.verdict != Verdict::Passed) out << fileLine(result) << "\n";
    stopping = run.stopOnFailure && result.verdict != Verdict::Passed;
  }
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  int passed = 0, failed = 0, errors = missing, notRun = 0, expectations = 0;
  for (const Result& result : results) {
    passed += result.verdict == Verdict::Passed;
    failed += result.verdict == Verdict::Failed;
    errors += result.verdict == Verdict::Error;
    notRun += result.verdict == Verdict::NotRun;
    expectations += result.expectations;
  }
  const bool allPassed = passed == static_cast<int>(results.size()) && !missing;
  if (results.size() + missing > 1 && (!options.quiet || !allPassed)) {
    out << "\n";
    for (const Result& result : results)
      if (!options.quiet || result.verdict != Verdict::Passed)
        out << "  " << std::left << std::setw(8) << verdictWord(result.verdict) << std::right << std::setw(9)
            << (result.verdict == Verdict::NotRun ? std::string() : seconds(result.seconds)) << "  " << shown(result.scenario->name) << "\n";
    out << results.size() + missing << " scenarios: " << passed << " passed, " << failed << " failed, " << errors << " error(s)";
    if (notRun) out << ", " << notRun << " not run (--stop-on-failure)";
    out << "; " << expectations << " expectations in " << seconds(total) << "\n";
  }
  if (!run.junit.empty()) {
    std::string reason;
    if (!writeOutputFile(run.junit, junit(results, total), &reason)) {
      err << "orvessa-sim: the JUnit report was not written: " << shown(reason) << "\n";
      return kBadInput;
    }
  }
  if (errors) return kBadInput;
  return failed ? kFailedExpectation : kAllHeld;
}

int runScenarioText(const std::string& text, const std::string& name, const SessionOptions& options, std::ostream& out,
                    std::ostream& err, Storyboard* storyboard) {
  const Scenario scenario{name, {}, {}};
  const Result result = runOne(scenario, &text, options, out, err, storyboard);
  if (!options.quiet || result.verdict != Verdict::Passed) out << fileLine(result) << "\n";
  return result.verdict == Verdict::Error ? kBadInput : result.verdict == Verdict::Failed ? kFailedExpectation : kAllHeld;
}

}  // namespace sim::cli
