/*
 * A queue that HTTP threads post jobs to and the main thread runs, woken through a non-blocking
 * eventfd. Each post adds one to the eventfd and runWaiting reads it back to zero. onMainThread
 * wraps work in a promise and waits up to a minute for it. close refuses later posts and discards
 * waiting jobs.
 */
#include "sim/programs/live_jobs.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>

namespace sim::cli {

using namespace std::chrono_literals;

MainThreadJobs::MainThreadJobs() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MainThreadJobs::~MainThreadJobs() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool MainThreadJobs::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = write(wakeFd_, &one, sizeof one);
  return true;
}

std::optional<StepReply> MainThreadJobs::onMainThread(std::function<StepReply()> work) {
  // The promise is shared with the queued job, so a job that runs after its waiter has given up
  // still sets a promise that exists.
  auto promise = std::make_shared<std::promise<StepReply>>();
  std::future<StepReply> answer = promise->get_future();
  const bool posted = post([promise, work = std::move(work)] {
    try {
      promise->set_value(work());
    } catch (const std::exception& error) {
      promise->set_value({500, replyJson("error", "", std::string("the step failed inside: ") + error.what())});
    }
  });
  // A job dropped at the end leaves its promise broken: the wait ends at once.
  if (!posted || answer.wait_for(60s) != std::future_status::ready) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

void MainThreadJobs::runWaiting() {
  uint64_t count = 0;
  // The eventfd is drained before the queue is emptied. A job posted while the queue empties then
  // writes again and wakes the next poll instead of being missed. When the counter is zero the
  // non-blocking read simply fails.
  [[maybe_unused]] ssize_t drained = read(wakeFd_, &count, sizeof count);
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void MainThreadJobs::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  dropped.clear();
}

}  // namespace sim::cli
