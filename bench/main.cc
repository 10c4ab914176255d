// orvessa-bench: the benchmarks inside one process (Google Benchmark's options apply).
//   orvessa-bench --count N [REGEX]   runs each case N times between callgrind client requests, so
//                                     that a run under callgrind gives instructions per iteration,
//                                     which do not depend on the machine's load
//   orvessa-bench --report NAME       prints a figure that is not a time, as JSON
#include <valgrind/callgrind.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <regex>
#include <string>

#include "bench/support.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--count") == 0) {
    const long iterations = argc >= 3 ? std::atol(argv[2]) : 2000;
    const std::regex filter(argc >= 4 ? argv[3] : ".");
    for (const bench::CountedCase& c : bench::countedCases()) {
      if (!std::regex_search(c.name, filter)) continue;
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
  if (argc == 3 && std::strcmp(argv[1], "--report") == 0) {
    for (const auto& [name, report] : bench::reports())
      if (name == argv[2]) std::cout << report() << "\n";
    bench::worldSlot().reset();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::worldSlot().reset();  // while the platform's own state still exists
  return 0;
}
