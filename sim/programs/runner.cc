#include "sim/programs/runner.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <regex>
#include <sstream>

#include "sim/files/atomic_file.h"
#include "sim/language/vocabulary.h"
#include "sim/views/text_report.h"

namespace sim::cli {
namespace {

namespace fs = std::filesystem;

enum class Verdict { Passed, Failed, Error, NotRun, Cut };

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
  int cutBy = 0;  // the signal that cut it short
};

// "SIGINT": the name the user knows a stop signal by.
std::string signalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "signal " + std::to_string(signal); }

// Standard input to its end, unless a stop signal comes first (nothing then). The signals are held
// back except while waiting, so one that comes between the look at `stop` and the wait still ends
// the wait: a pipe that never ends cannot keep the run from stopping.
std::optional<std::string> readStandardInput(const volatile std::sig_atomic_t* stop) {
  sigset_t stopping, before;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  sigprocmask(SIG_BLOCK, &stopping, &before);
  sigset_t waiting = before;
  sigdelset(&waiting, SIGINT);
  sigdelset(&waiting, SIGTERM);
  std::string text;
  bool ended = false;
  while (!ended && !(stop && *stop)) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ppoll(&input, 1, nullptr, &waiting);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[65536];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0)
      text.append(buffer, static_cast<size_t>(got));
    else if (got == 0 || errno != EINTR)
      ended = true;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (stop && *stop) return std::nullopt;
  return text;
}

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

Result runOne(const Scenario& scenario, const std::string* given, const SessionOptions& options, StepObserver* report,
              Storyboard* storyboard, Trace* trace = nullptr) {
  Result result;
  result.scenario = &scenario;
  const auto started = std::chrono::steady_clock::now();
  auto finish = [&](Verdict verdict) {
    result.verdict = verdict;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
  };
  std::optional<std::string> text;
  if (!scenario.problem.empty()) {
    result.problem = scenario.problem;
  } else if (given) {
    text = *given;
  } else if (scenario.path.empty()) {
    text = readStandardInput(options.stopSignal);
    if (!text) {
      result.cutBy = *options.stopSignal;
      if (storyboard) storyboard->scenarioNotRun(scenario.name, {{scenario.name, 0, "cut short by " + signalName(result.cutBy) + " before it started"}});
      return finish(Verdict::Cut);
    }
  } else {
    text = readWhole(scenario.path);
    if (!text) result.problem = "cannot read the scenario";
  }
  if (!result.problem.empty()) {
    if (storyboard) storyboard->scenarioNotRun(scenario.name, {{scenario.name, 0, result.problem}});
    return finish(Verdict::Error);
  }
  Script script = parseScript(*text, scenario.name);
  if (!script.ok()) {
    // Every bad line at once, so that one run shows all there is to fix.
    result.parseErrors = script.errors;
    if (storyboard) storyboard->scenarioNotRun(scenario.name, script.errors);
    return finish(Verdict::Error);
  }
  Session session(options);
  if (report) session.addObserver(report);
  if (storyboard) {
    storyboard->beginScenario(scenario.name);
    session.addObserver(storyboard);
  }
  if (trace) {
    trace->beginScenario(scenario.name);
    session.addObserver(trace);
  }
  const StepResult ran = session.runScript(script);
  result.steps = session.stepsRun();
  result.expectations = session.expectationsChecked();
  result.failed = session.expectationsFailed();
  result.outcomes = session.outcomes();
  if (session.cut() && ran != StepResult::Error) {
    result.cutBy = session.cut();
    return finish(Verdict::Cut);
  }
  return finish(ran == StepResult::Error ? Verdict::Error : ran == StepResult::Failed ? Verdict::Failed : Verdict::Passed);
}

std::string plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Columns a text takes: UTF-8 continuation bytes take none.
size_t columns(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// One line a file: its name, steps, expectations, time and result, the names padded to `width`.
std::string fileLine(const Result& result, size_t width, const Style& style) {
  std::string line = shown(result.scenario->name);
  line += std::string(width > columns(line) ? width - columns(line) : 0, ' ') + "  ";
  switch (result.verdict) {
    case Verdict::NotRun:
      return line + style.dim("not run (--stop-on-failure)");
    case Verdict::Error:
      if (!result.problem.empty()) return line + result.problem + "  " + style.red("ERROR");
      if (!result.parseErrors.empty())
        return line + plural(result.parseErrors.size(), "bad line", "bad lines") + ", nothing ran  " + style.red("ERROR");
      break;
    default:
      break;
  }
  // Counts right-aligned, so that a column of files reads down.
  auto counted = [](int count, const char* one, const char* many) {
    std::string number = std::to_string(count);
    return std::string(number.size() < 3 ? 3 - number.size() : 0, ' ') + plural(static_cast<size_t>(count), one, many);
  };
  line += counted(result.steps, "step", "steps") + ", " + counted(result.expectations, "expectation", "expectations");
  if (result.failed) line += ", " + std::to_string(result.failed) + " failed";
  if (result.verdict == Verdict::Error) line += ", stopped by an error";
  if (result.verdict == Verdict::Cut) line += ", cut short by " + signalName(result.cutBy);
  const std::string time = seconds(result.seconds);
  line += std::string(time.size() < 8 ? 10 - time.size() : 2, ' ') + time + "  ";
  if (result.verdict == Verdict::Passed) return line + style.green("passed");
  if (result.verdict == Verdict::Cut) return line + style.red("CUT");
  return line + style.red(result.verdict == Verdict::Failed ? "FAILED" : "ERROR");
}

// What went wrong in a file, each with its file and line: why it could not be read, its bad lines,
// its failed expectations with expected and actual, and the step an error stopped.
std::vector<std::string> problemLines(const Result& result, const Style& style) {
  std::vector<std::string> lines;
  const std::string error = style.red("error");
  if (!result.problem.empty()) lines.push_back(shown(result.scenario->name) + ": " + error + ": " + shown(result.problem));
  for (const ParseError& bad : result.parseErrors)
    lines.push_back(shown(bad.file) + ":" + std::to_string(bad.line) + ": " + error + ": " + shown(bad.message));
  for (const Outcome& outcome : result.outcomes) {
    const std::string where = shown(outcome.file) + ":" + std::to_string(outcome.line);
    if (outcome.result == StepResult::Failed) {
      lines.push_back(where + ": " + style.red("expectation failed") + ": " + shown(outcome.step));
      lines.push_back("    expected: " + shown(outcome.expected));
      lines.push_back("    actual:   " + shown(outcome.actual));
    } else if (outcome.result == StepResult::Error) {
      lines.push_back(where + ": " + error + ": " + shown(outcome.message) + "  (" + shown(outcome.step) + ")");
    }
  }
  return lines;
}

// Text for an XML attribute or element: as every page shows it.
std::string xml(std::string_view text) { return shownInMarkup(text); }

// One <testsuite> per scenario, one <testcase> per expectation; a step that could not run and a
// bad line are <error>s; a scenario with no expectation at all is one testcase of its own.
std::string junit(const std::vector<Result>& results, double total) {
  std::ostringstream body;
  int tests = 0, failures = 0, errors = 0, skipped = 0;
  for (const Result& result : results) {
    if (result.verdict == Verdict::NotRun) {
      // Listed, so that the report names every file it was given.
      ++tests;
      ++skipped;
      const std::string suite = xml(result.scenario->name);
      body << "  <testsuite name=\"" << suite << "\" tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"1\" time=\"0\">\n"
           << "    <testcase classname=\"" << suite << "\" name=\"runs\" time=\"0\">\n"
           << "      <skipped message=\"not run: --stop-on-failure stopped the run at an earlier failure\"/>\n"
           << "    </testcase>\n  </testsuite>\n";
      continue;
    }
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
    int suiteSkipped = 0;
    if (result.verdict == Verdict::Cut) {
      // The steps it never reached: one skipped testcase says why.
      ++suiteSkipped;
      testcase("the rest", 0, 0, "      <skipped message=\"cut short by " + signalName(result.cutBy) + "\"/>\n");
    }
    if (suiteTests == 0) testcase("runs", 0, result.seconds, "");
    tests += suiteTests;
    failures += suiteFailures;
    errors += suiteErrors;
    skipped += suiteSkipped;
    body << "  <testsuite name=\"" << suite << "\" tests=\"" << suiteTests << "\" failures=\"" << suiteFailures
         << "\" errors=\"" << suiteErrors << "\" skipped=\"" << suiteSkipped << "\" time=\"" << std::fixed << std::setprecision(6) << result.seconds << "\">\n"
         << cases.str() << "  </testsuite>\n";
  }
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"orvessa-sim\" tests=\"" << tests << "\" failures=\""
      << failures << "\" errors=\"" << errors << "\" skipped=\"" << skipped << "\" time=\"" << std::fixed << std::setprecision(6) << total << "\">\n"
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
  // A path that names nothing to run stays in the list: it is an error in every report.
  std::vector<Scenario> scenarios;
  for (Scenario& scenario : collect(run.paths))
    if (!scenario.problem.empty() || !filter || std::regex_search(scenario.name, *filter))
      scenarios.push_back(std::move(scenario));
  if (run.list) {
    bool missing = false;
    for (const Scenario& scenario : scenarios) {
      if (scenario.problem.empty())
        out << shown(scenario.name) << "\n";
      else
        err << shown(scenario.name) << ": error: " << scenario.problem << "\n";
      missing |= !scenario.problem.empty();
    }
    if (scenarios.empty()) err << "orvessa-sim: no scenario matches\n";
    return scenarios.empty() || missing ? kBadInput : kAllHeld;
  }
  if (scenarios.empty()) {
    err << "orvessa-sim: nothing ran: no scenario matches the filter\n";
    return kBadInput;
  }

  // A report that could not be written is found out now, not after a long run.
  const std::pair<const char*, const fs::path*> outputs[] = {
      {"--junit", run.junit.empty() ? nullptr : &run.junit},
      {"--html", run.storyboard ? &run.html : nullptr},
      {"--trace", run.trace ? &run.traceFile : nullptr},
  };
  bool unwritable = false;
  for (const auto& [option, path] : outputs)
    if (path)
      if (std::optional<std::string> problem = outputFileProblem(*path)) {
        err << "orvessa-sim: run: " << option << " " << shown(path->string()) << ": " << shown(*problem) << "; nothing ran\n";
        unwritable = true;
      }
  if (unwritable) return kBadInput;

  // A report written to standard output ("-" or another name of it, /dev/stdout) is the output:
  // the terminal's lines go to the error stream. Asked before anything is written, which may
  // replace a file standard output was redirected to.
  const bool junitOut = !run.junit.empty() && namesStandardOutput(run.junit);
  const bool htmlOut = run.storyboard && namesStandardOutput(run.html);
  const bool traceOut = run.trace && namesStandardOutput(run.traceFile);
  std::ostream& terminal = junitOut || htmlOut || traceOut ? err : out;
  const Style& style = options.style;
  size_t width = 0;
  for (const Scenario& scenario : scenarios) width = std::max(width, columns(shown(scenario.name)));
  width = std::min<size_t>(width, 60);
  // -v: every step narrated as it runs; the failures show there, on the error stream.
  std::optional<TextReport> narrated;
  if (run.verbose && !options.quiet) narrated.emplace(terminal, err, style, false);

  const auto started = std::chrono::steady_clock::now();
  std::vector<Result> results;
  bool stopping = false;
  const volatile std::sig_atomic_t* stop = options.stopSignal;
  int stoppedBy = 0;
  for (const Scenario& scenario : scenarios) {
    // A stop signal between files: the files not begun are not part of what ran.
    if (stop && *stop) {
      stoppedBy = *stop;
      break;
    }
    if (stopping) {
      results.emplace_back();
      results.back().scenario = &scenario;
      if (run.storyboard) run.storyboard->scenarioSkipped(scenario.name);
      terminal << fileLine(results.back(), width, style) << "\n";
      continue;
    }
    results.push_back(runOne(scenario, nullptr, options, narrated ? &*narrated : nullptr, run.storyboard, run.trace));
    const Result& result = results.back();
    if (!options.quiet || result.verdict != Verdict::Passed) {
      terminal << fileLine(result, width, style) << "\n";
      // Under -v the narrated report showed the failures already; a file that never ran has none there.
      if (!narrated || result.outcomes.empty())
        for (const std::string& line : problemLines(result, style)) terminal << "    " << line << "\n";
    }
    terminal.flush();  // each file's line as it ends, into a pipe or a log as well
    stopping = run.stopOnFailure && result.verdict != Verdict::Passed;
    if (result.verdict == Verdict::Cut) {
      stoppedBy = result.cutBy;
      break;
    }
  }
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  int passed = 0, failed = 0, errors = 0, notRun = 0, cut = 0, expectations = 0;
  for (const Result& result : results) {
    cut += result.verdict == Verdict::Cut;
    passed += result.verdict == Verdict::Passed;
    failed += result.verdict == Verdict::Failed;
    errors += result.verdict == Verdict::Error;
    notRun += result.verdict == Verdict::NotRun;
    expectations += result.expectations;
  }
  // The failures again at the end, where a long run's reader looks first.
  if (!options.quiet && results.size() > 1 && failed + errors > 0) {
    terminal << "\n" << style.bold("Failures and errors:") << "\n";
    for (const Result& result : results)
      for (const std::string& line : problemLines(result, style)) terminal << "  " << line << "\n";
  }
  bool written = true;
  if (!run.junit.empty()) {
    std::string reason;
    if (!writeOutputFile(run.junit, junit(results, total), &reason)) {
      err << "orvessa-sim: the JUnit report was not written: " << shown(reason) << "\n";
      written = false;
    }
  }
  // The storyboard and the trace: each written, then named on the terminal, or its failure said.
  auto writeReport = [&](const auto* report, const fs::path& path, std::string_view what, bool toOutput) {
    if (!report) return;
    std::string reason;
    if (!report->write(path, &reason)) {
      err << "orvessa-sim: the " << what << " was not written: " << shown(reason) << "\n";
      written = false;
    } else if (!toOutput) {
      std::error_code ignored;
      terminal << what << ": " << shown(fs::absolute(path, ignored).string()) << "\n";
    }
  };
  writeReport(run.storyboard, run.html, "storyboard", htmlOut);
  writeReport(run.trace, run.traceFile, "trace", traceOut);

  // One closing line, whatever else was printed: files passed, failed, and not run for an error.
  std::string closing = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
                        plural(static_cast<size_t>(errors), "error", "errors");
  if (notRun) closing += ", " + std::to_string(notRun) + " not run (--stop-on-failure)";
  if (cut) closing += ", " + std::to_string(cut) + " cut short";
  if (stoppedBy) closing += ", stopped by " + signalName(stoppedBy);
  closing += " (" + plural(results.size(), "file", "files") + ", " +
             plural(static_cast<size_t>(expectations), "expectation", "expectations") + ", " + seconds(total) + ")";
  terminal << (failed + errors + cut || stoppedBy ? style.red(closing) : style.green(closing)) << "\n";
  // As a shell reports a program a signal ended: 128 and the signal's number.
  if (stoppedBy) return 128 + stoppedBy;
  if (errors || !written) return kBadInput;
  return failed ? kFailedExpectation : kAllHeld;
}

int runScenarioText(const std::string& text, const std::string& name, const SessionOptions& options, std::ostream& out,
                    std::ostream& err, Storyboard* storyboard, Trace* trace) {
  const Scenario scenario{name, {}, {}};
  TextReport narrated(out, err, options.style, options.quiet);
  const Result result = runOne(scenario, &text, options, &narrated, storyboard, trace);
  if (!options.quiet || result.verdict != Verdict::Passed) {
    out << fileLine(result, 0, options.style) << "\n";
    if (result.outcomes.empty())
      for (const std::string& line : problemLines(result, options.style)) out << "    " << line << "\n";
  }
  return result.verdict == Verdict::Error ? kBadInput : result.verdict == Verdict::Failed ? kFailedExpectation : kAllHeld;
}

}  // namespace sim::cli
