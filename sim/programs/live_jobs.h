// The live server's HTTP threads hand work to the main thread, the one that runs the home screen,
// through this queue, and wait for its answer.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "sim/programs/live_steps.h"

namespace sim::cli {

class MainThreadJobs {
 public:
  MainThreadJobs();
  ~MainThreadJobs();
  MainThreadJobs(const MainThreadJobs&) = delete;
  MainThreadJobs& operator=(const MainThreadJobs&) = delete;

  // False when the queue's wake-up could not be made.
  bool ready() const { return wakeFd_ >= 0; }
  // Readable while jobs wait: the main loop polls it.
  int wakeFd() const { return wakeFd_; }

  // From an HTTP thread: hands `work` to the main thread and waits for its answer (a 500 when it
  // threw). Nothing when the server is stopping or the main thread did not answer in a minute.
  std::optional<StepReply> onMainThread(std::function<StepReply()> work);

  // On the main thread: runs every job waiting.
  void runWaiting();
  // On the main thread, at the end: jobs still waiting are dropped, their waits end at once, and
  // no job is taken from now on.
  void close();

 private:
  bool post(std::function<void()> job);

  int wakeFd_ = -1;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool closed_ = false;
};

}  // namespace sim::cli
