// What the simulated processes of this OS process do, told to one watcher as it happens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sim {

// For a trace of the run: what the simulated processes of this OS process do, told as it happens.
// A post carries its number (the name's count once it is counted), and a delivery the numbers it
// covers (posts coalesce: an observer runs once for all that arrived), so that a delivery can be
// joined to the posts that woke it, whichever OS process made them.
struct PlatformEvent {
  enum class Kind {
    Recorded,    // a line the home screen's record kept (sim/device), `text`
    Call,        // a platform call made while nothing records it (a scenario's own hand), `text`
    Post,        // `text` posted; `first` == `last`: its number
    Delivery,    // an observer of `text` ran for the posts numbered `first` to `last`
    Sound,       // the system sound `first` (4095: a vibration)
    TimerArmed,  // a run-loop timer, due `seconds` from now
    TimerFired,
  };
  Kind kind = Kind::Recorded;
  std::string_view process;  // the simulated process attached
  std::string_view actor;    // what acts inside it (ActingAs), or empty
  std::string_view text;
  uint64_t first = 0, last = 0;
  double seconds = 0;
  double clock = 0;       // the process's clock when it happened
  bool ownHand = false;   // made while UnrecordedCalls lives
};
// One watcher for the whole OS process; empty: none, and nothing is built for it.
void watchPlatformEvents(std::function<void(const PlatformEvent&)> watcher);
bool watchingPlatformEvents();
// The device's record tells its lines here (the watcher sees them with the process's others).
void noteRecorded(std::string_view line);
// While one lives, what this OS process does is told as done by `actor` (the switch panel's
// requests, made inside whichever simulated process is attached).
class ActingAs {
 public:
  explicit ActingAs(std::string_view actor);
  ~ActingAs();
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;

 private:
  std::string previous_;
};

}  // namespace sim

// For the platform's own rooms.
namespace sim::internal {

// Tells the platform's event watcher, when there is one, filling in the process, the actor, the
// clock and whether a scenario's own hand made it.
void tellPlatformEvent(PlatformEvent& event);

}  // namespace sim::internal
