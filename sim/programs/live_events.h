// The live page's state, published by the main thread and pushed to each open page as
// server-sent events; a page that has heard nothing for a while is sent a keep-alive.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace httplib {
struct Response;
}

namespace sim::cli {

class StateStream {
 public:
  // Each open page holds a server worker while its stream lasts.
  static constexpr size_t kMostLivePages = 4;

  // On the main thread: `json` ({...}) becomes the next version, when it differs from the last.
  void publish(const std::string& json);
  // The latest version, as /state answers it.
  std::string current();
  // Ends every stream.
  void stop();
  // Answers `res` with the stream of versions; false, leaving `res` alone, when kMostLivePages
  // streams are open already.
  bool open(httplib::Response& res);

 private:
  std::string published_;  // main thread only: the last json given, without its version

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t version_ = 0;
  std::string json_;
  bool stopping_ = false;
  size_t livePages_ = 0;
};

}  // namespace sim::cli
