// The run as a trace that the trace viewers open (Perfetto's, the browser's about:tracing): one
// track per process (one per tool, its runs as slices on it), each step a slice, what each process
// did as instants and slices on its own track, and each delivery joined by an arrow of its own to
// the post that woke it.
//
// Time is the run's step clock: each step one millisecond (a microsecond per event when it has
// more), end to end, whatever virtual time it took, so that the viewer's first view shows every
// step; what a step's processes did is spread across it in the order it happened. The device's
// virtual time is in each event's args. Scenario files follow one another, each a slice over its
// steps, a millisecond apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/platform/process/platform_events.h"
#include "sim/session/step_view.h"

namespace sim::cli {

class Trace : public StepObserver {
 public:
  // Watches the platform's events from now until it goes (one trace at a time per OS process).
  // It holds at most `mostEvents` events, the tracks' names among them.
  explicit Trace(size_t mostEvents = kMostEvents);
  ~Trace() override;
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // The steps that follow belong to this scenario file, until the next one begins.
  void beginScenario(const std::string& name);
  void stepDone(const StepOutcome& outcome) override;

  // The trace so far, as JSON.
  std::string json() const;
  // Writes it as every output file of the tools is written (atomically; "-", a pipe, a device
  // written directly). False, with `reason`, when it cannot; whatever was at `path` stays then.
  bool write(const std::filesystem::path& path, std::string* reason) const;

  // Events beyond this many are left out (the trace says how many): a session that runs for
  // days must not take all memory.
  static constexpr size_t kMostEvents = 1'000'000;

 private:
  struct Happened {
    PlatformEvent::Kind kind;
    std::string process, actor, text;
    uint64_t first = 0, last = 0;
    double seconds = 0, clock = 0;
    bool ownHand = false;
  };
  struct Post {  // where an arrow to its deliveries starts
    int pid = 0;
    double ts = 0;
  };

  void heard(const PlatformEvent& event);
  int trackOf(const Happened& happened);
  int track(const std::string& name, int sortIndex);
  // Room for one more event; false (and counted as left out) when the trace is full.
  bool keep();
  void add(std::string event);
  void instant(int pid, double ts, std::string_view name, std::string_view category, const std::string& args = {});
  void slice(int pid, double ts, double dur, std::string_view name, std::string_view category,
             const std::string& args = {});
  void flow(char phase, int pid, double ts, uint64_t id);
  // Posts that another OS process made, seen on the counters: told on `pid`.
  std::vector<Happened> postsFromOutside(const std::string& process);
  void closeFile();

  std::vector<Happened> pending_;   // since the last step
  std::string events_;              // the events so far, comma-separated
  std::string metadata_;            // the tracks' names and order
  size_t mostEvents_, kept_ = 0, dropped_ = 0;
  std::map<std::string, int> tracks_;
  std::map<std::string, int> runs_;  // by tool: its runs so far
  int nextTrack_ = 1;
  double end_ = 0;                  // where the last step ended, in trace microseconds
  double lastClock_ = -1;           // the virtual clock then; negative at a file's start
  uint64_t nextFlow_ = 1;
  std::map<std::string, std::map<uint64_t, Post>> posts_;  // by name, by number: the arrows' starts
  std::map<std::string, uint64_t> counted_;                 // by name: the highest number accounted for
  std::string file_;                 // the scenario file running now
  double fileStart_ = 0;
  bool inFile_ = false;
};

}  // namespace sim::cli
