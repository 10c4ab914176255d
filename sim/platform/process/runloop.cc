// The main run loop of a simulated process: notifications that arrived and timers that are due,
// on a virtual clock (scenarios, tests) or on real time.
#include <poll.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <utility>

#include "host/runloop.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/notifications.h"
#include "sim/platform/process/platform_events.h"
#include "sim/platform/process/run_loop.h"
#include "sim/platform/process/turn.h"

namespace sim {
namespace {

struct Loop {
  bool virtualClock = true;
  double virtualNow = 0;
  std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();
  uint64_t nextId = 1;
  // Ordered by deadline, then by scheduling order: equal deadlines fire in start order.
  std::map<std::pair<double, uint64_t>, std::function<void()>> timers;
  // Work the system queued for the main run loop (a message to the application object), in order.
  std::deque<std::function<void()>> queued;
};

Loop& loopState() {
  static Loop state;
  return state;
}

double clockNow() {
  const Loop& state = loopState();
  if (state.virtualClock) return state.virtualNow;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - state.realStart).count();
}

// Fires every timer due at the current time, earliest first. Returns how many fired.
int fireDueTimers() {
  Loop& state = loopState();
  int fired = 0;
  while (!state.timers.empty() && !relaunchRequested()) {
    auto first = state.timers.begin();
    if (first->first.first > clockNow()) break;
    std::function<void()> fire = std::move(first->second);
    state.timers.erase(first);
    const Turn turn;
    if (watchingPlatformEvents()) {
      PlatformEvent fired;
      fired.kind = PlatformEvent::Kind::TimerFired;
      internal::tellPlatformEvent(fired);
    }
    fire();
    ++fired;
  }
  return fired;
}

// Runs the work queued before this call, oldest first. Returns how much ran.
int runQueued() {
  Loop& state = loopState();
  int ran = 0;
  for (size_t waiting = state.queued.size(); waiting > 0 && !state.queued.empty() && !relaunchRequested(); --waiting) {
    std::function<void()> work = std::move(state.queued.front());
    state.queued.pop_front();
    const Turn turn;
    work();
    ++ran;
  }
  return ran;
}

}  // namespace

void internal::performOnMainLoop(std::function<void()> work) {
  if (work) loopState().queued.push_back(std::move(work));
}

namespace loop {

void useVirtualClock(bool virtualClock) {
  Loop& state = loopState();
  if (state.virtualClock == virtualClock) return;
  double current = clockNow();
  state.virtualClock = virtualClock;
  // Keep the clock continuous across the switch.
  state.virtualNow = current;
  state.realStart = std::chrono::steady_clock::now() -
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(current));
}

double now() { return clockNow(); }

int runUntilIdle() {
  int total = 0;
  for (;;) {
    if (relaunchRequested()) break;
    int ran = runQueued();
    ran += internal::deliverNotifications();
    ran += fireDueTimers();
    if (ran == 0) break;
    total += ran;
  }
  return total;
}

void advance(double seconds) {
  Loop& state = loopState();
  if (!(seconds > 0)) seconds = 0;
  double target = clockNow() + seconds;
  if (state.virtualClock) {
    runUntilIdle();
    while (!state.timers.empty() && state.timers.begin()->first.first <= target && !relaunchRequested()) {
      state.virtualNow = std::max(state.virtualNow, state.timers.begin()->first.first);
      runUntilIdle();
    }
    state.virtualNow = target;
    runUntilIdle();
    return;
  }
  for (;;) {
    runUntilIdle();
    double current = clockNow();
    if (current >= target || relaunchRequested()) return;
    double wait = target - current;
    if (!state.timers.empty()) wait = std::min(wait, std::max(0.0, state.timers.begin()->first.first - current));
    pollfd fd{internal::notifyWakeFd(), POLLIN, 0};
    poll(&fd, fd.fd >= 0 ? 1 : 0, static_cast<int>(std::min(std::ceil(wait * 1000), 60'000.0)));
  }
}

int wakeDescriptor() { return internal::notifyWakeFd(); }

size_t pendingTimers() { return loopState().timers.size(); }

std::optional<double> nextTimer() {
  const auto& timers = loopState().timers;
  if (timers.empty()) return std::nullopt;
  return timers.begin()->first.first;
}

}  // namespace loop

// The clock is the device's and goes on across a relaunch; the process's timers and queued work end
// with it.
void internal::resetRunLoop() {
  loopState().timers.clear();
  loopState().queued.clear();
}

void internal::resetClock() {
  Loop& state = loopState();
  state.virtualClock = true;
  state.virtualNow = 0;
  state.realStart = std::chrono::steady_clock::now();
}

}  // namespace sim

namespace host::runloop {

TimerId scheduleTimer(double seconds, std::function<void()> fire) {
  auto& state = sim::loopState();
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  TimerId id = state.nextId++;
  state.timers.emplace(std::make_pair(sim::clockNow() + seconds, id), std::move(fire));
  if (sim::watchingPlatformEvents()) {
    sim::PlatformEvent armed;
    armed.kind = sim::PlatformEvent::Kind::TimerArmed;
    armed.seconds = seconds;
    sim::internal::tellPlatformEvent(armed);
  }
  return id;
}

void invalidate(TimerId timer) {
  auto& timers = sim::loopState().timers;
  for (auto it = timers.begin(); it != timers.end(); ++it) {
    if (it->first.second == timer) {
      timers.erase(it);
      return;
    }
  }
}

double now() { return sim::clockNow(); }

}  // namespace host::runloop
