// The scenario runner: files, folders of *.scn and standard input, each on a device of its own
// (or the one given). Prints a line a file (its steps, expectations, time and result) with each
// failure's file, line, expected and actual, those again at the end, and one closing line that
// counts the files passed, failed and not run for an error; -q only the failures and that line,
// -v every step narrated. A name filter, a listing, a stop at the first failure, a JUnit XML report.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "sim/session/session.h"
#include "sim/views/storyboard.h"
#include "sim/views/trace.h"

namespace sim::cli {

inline constexpr int kAllHeld = 0;
inline constexpr int kFailedExpectation = 1;
inline constexpr int kBadInput = 2;  // a bad scenario or usage, or nothing ran

struct RunOptions {
  std::vector<std::string> paths;  // files, folders (their *.scn, in name order), "-" for standard input
  std::string filter;              // an ECMAScript regular expression a scenario's path must contain
  bool list = false;               // name the scenarios that would run, run none
  bool stopOnFailure = false;      // leave the rest once one fails or cannot run
  bool verbose = false;            // every step narrated, as the demo and the shell show them
  std::filesystem::path junit;     // when set: a JUnit XML report, written atomically
  Storyboard* storyboard = nullptr;  // when set: told every scenario's steps (not owned)
  std::filesystem::path html;        // where the storyboard goes, written before the closing line
  Trace* trace = nullptr;            // when set: told every scenario's steps, one file after another (not owned)
  std::filesystem::path traceFile;   // where the trace goes, written before the closing line
};

// Runs the scenarios; the exit status: kAllHeld, kFailedExpectation, or kBadInput (which wins).
int runScenarios(const RunOptions& run, const SessionOptions& session, std::ostream& out, std::ostream& err);

// One scenario's text under `name` (the tour), narrated step by step, then its line.
int runScenarioText(const std::string& text, const std::string& name, const SessionOptions& session, std::ostream& out,
                    std::ostream& err, Storyboard* storyboard = nullptr, Trace* trace = nullptr);

}  // namespace sim::cli
