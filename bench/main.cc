// orvessa-bench: the benchmarks inside one process (Google Benchmark's options apply).
//   orvessa-bench --count N [REGEX]   runs each case N times between callgrind client requests, so
//                                     that a run under callgrind gives instructions per iteration,
//                                     which do not depend on the machine's load
//   orvessa-bench --report NAME       prints a figure that is not a time, as JSON
#include <valgrind/callgrind.h>

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "bench/support.h"

int main(int argc, char** argv) {
  CLI::App app{"orvessa-bench: the benchmarks inside one process. Without --count or --report, Google\n"
               "Benchmark runs them, and its own --benchmark_* options apply.\n",
               "orvessa-bench"};
  long iterations = 0;
  std::string filter = ".", report;
  CLI::Option* count = app.add_option("--count", iterations, "run each case N times between callgrind client requests")
                           ->type_name("N")
                           ->check(CLI::Range(1L, 1000000000L));
  app.add_option("REGEX", filter, "with --count: the cases to run (default: all)")->type_name("");
  app.add_option("--report", report, "print the figure NAME that is not a time, as JSON")->type_name("NAME")->excludes(count);
  app.allow_extras();  // Google Benchmark's own options
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    std::cerr << "orvessa-bench: " << error.what() << " (see orvessa-bench --help)\n";
    return 2;
  }
  if (*count) {
    std::regex cases;
    try {
      cases = std::regex(filter);
    } catch (const std::regex_error& error) {
      std::cerr << "orvessa-bench: '" << filter << "' is not a regular expression: " << error.what() << "\n";
      return 2;
    }
    for (const bench::CountedCase& c : bench::countedCases()) {
      if (!std::regex_search(c.name, cases)) continue;
      c.prepare();
      c.loop(iterations / 10 + 1);  // warm: first-use allocations and lazy lookups stay out of the count
      CALLGRIND_ZERO_STATS;
      c.loop(iterations);
      CALLGRIND_DUMP_STATS_AT(c.name.c_str());
      std::cout << "counted " << c.name << " x" << iterations << "\n";
    }
    bench::worldSlot().reset();  // while the platform's own state still exists
    return 0;
  }
  if (!report.empty()) {
    bool found = false;
    for (const auto& [name, print] : bench::reports())
      if (name == report) {
        std::cout << print() << "\n";
        found = true;
      }
    bench::worldSlot().reset();
    if (!found) std::cerr << "orvessa-bench: no report '" << report << "'\n";
    return found ? 0 : 2;
  }
  // What CLI11 left is Google Benchmark's to read.
  std::vector<std::string> rest = app.remaining();
  std::vector<char*> benchmarkArgs = {argv[0]};
  for (std::string& arg : rest) benchmarkArgs.push_back(arg.data());
  int benchmarkArgc = static_cast<int>(benchmarkArgs.size());
  benchmarkArgs.push_back(nullptr);
  benchmark::Initialize(&benchmarkArgc, benchmarkArgs.data());
  if (benchmark::ReportUnrecognizedArguments(benchmarkArgc, benchmarkArgs.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::worldSlot().reset();  // while the platform's own state still exists
  return 0;
}
