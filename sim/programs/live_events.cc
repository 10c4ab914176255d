#include "sim/programs/live_events.h"

#include <httplib.h>

#include <chrono>

namespace sim::cli {

using namespace std::chrono_literals;

// The page hears from its stream at least this often, and says the server is not answering when
// it has not for a while (live.js); also how soon a closed page's thread is freed.
constexpr auto kKeepAliveEvery = 2s;

void StateStream::publish(const std::string& json) {
  if (json == published_) return;
  published_ = json;
  {
    std::lock_guard lock(mutex_);
    ++version_;
    json_ = "{\"version\":" + std::to_string(version_) + "," + json.substr(1);
  }
  changed_.notify_all();
}

std::string StateStream::current() {
  std::lock_guard lock(mutex_);
  return json_;
}

void StateStream::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

bool StateStream::open(httplib::Response& res) {
  {
    std::lock_guard lock(mutex_);
    if (livePages_ >= kMostLivePages) return false;
    ++livePages_;
  }
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, sent = uint64_t{0}](size_t, httplib::DataSink& sink) mutable {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kKeepAliveEvery, [&] { return stopping_ || version_ != sent; });
        if (stopping_) {
          lock.unlock();
          sink.done();
          return true;
        }
        // An event, not a comment: the page never sees comments, and it listens for this one.
        std::string message = "event: alive\ndata: still here\n\n";
        if (version_ != sent) {
          sent = version_;
          message = "event: state\ndata: " + json_ + "\n\n";
        }
        lock.unlock();
        return sink.write(message.data(), message.size());
      },
      [this](bool) {
        std::lock_guard lock(mutex_);
        --livePages_;
      });
  return true;
}

}  // namespace sim::cli
