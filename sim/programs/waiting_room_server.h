// The live page's HTTP server, whose idle connections hold no thread. The library serves each
// connection on a pool thread for as long as it stays open, so a few hundred connections that send
// nothing (anyone on the machine can open them) would keep every request waiting. Here a
// connection waits in one poll set until its next request begins, and only then takes a worker;
// after the answer it goes back to wait.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace sim::cli {

class WaitingRoomServer : public httplib::Server {
 public:
  struct Limits {
    size_t workers = 8;                   // requests served at once (a live page's events hold one)
    size_t mostWaiting = 256;             // idle connections kept; beyond, the one idle longest is closed
    std::chrono::seconds idleFor{5};      // an idle connection is closed after this
    size_t requestsPerConnection = 100;   // then the connection is closed
    std::chrono::seconds requestWithin{5};  // a request begun is read whole in this time, or dropped
  };
  explicit WaitingRoomServer(Limits limits);
  ~WaitingRoomServer() override;

  // listen_after_bind with a longer queue of connections not yet accepted: the library's five
  // would make a burst of connections wait for the client's retry, a second each.
  bool listenAfterBind();

 private:
  class Room;
  friend class Room;

  // Called on the accepting thread (the room's queue runs it at once): hands the new connection to
  // the room, where it waits without a thread.
  bool process_and_close_socket(socket_t sock) override;
  // On a worker: answers the requests that have begun on `fd`, then gives it back to the room or
  // closes it.
  void serveConnection(Room& room, int fd, size_t served);

  Limits limits_;
  Room* room_ = nullptr;  // set while listening
};

}  // namespace sim::cli
