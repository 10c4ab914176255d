#include "sim/programs/waiting_room_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace sim::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Waits up to `ms` for `events` on `fd`: whether they came.
bool waitFor(int fd, short events, int ms) {
  pollfd one{fd, events, 0};
  for (;;) {
    const int got = ::poll(&one, 1, ms);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 && (one.revents & (events | POLLHUP | POLLERR));
  }
}

// Whether the peer has closed its end: readable with nothing to read.
bool peerClosed(int fd) {
  if (!waitFor(fd, POLLIN, 0)) return false;
  char byte;
  ssize_t got;
  do got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  while (got < 0 && errno == EINTR);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::string addressText(const sockaddr_storage& address, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  return text;
}

// The library's stream over one connection, without a read-ahead buffer: a request is read up to
// its last byte and no further, so the connection can go back to wait between requests.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, int readMs, int writeMs) : fd_(fd), readMs_(readMs), writeMs_(writeMs) {}

  // A request has begun: it must be read whole by `deadline`. Else a client sending a byte now
  // and then (each within the read timeout) would keep a worker for as long as it liked.
  void beginRequest(Clock::time_point deadline) { deadline_ = deadline; }

  bool is_readable() const override {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return left > 0 && waitFor(fd_, POLLIN, static_cast<int>(std::min<long long>(left, readMs_)));
  }
  // Not when the peer has gone: a live page's event stream ends at its next write.
  bool is_writable() const override { return waitFor(fd_, POLLOUT, writeMs_) && !peerClosed(fd_); }
  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    ssize_t got;
    do got = ::recv(fd_, ptr, size, 0);
    while (got < 0 && errno == EINTR);
    return got;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!waitFor(fd_, POLLOUT, writeMs_)) return -1;
    ssize_t sent;
    do sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) ip = addressText(address, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) ip = addressText(address, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  int readMs_, writeMs_;
  Clock::time_point deadline_;
};

void closeConnection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

// The library's task queue for one listen: runs each accepted connection's task at once (it only
// hands the connection over), keeps idle connections in one poll set, and serves the ready ones
// on a few workers.
class WaitingRoomServer::Room final : public httplib::TaskQueue {
 public:
  explicit Room(WaitingRoomServer& server) : server_(server), limits_(server.limits_) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    server_.room_ = this;
    watcher_ = std::thread([this] { watch(); });
    for (size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { work(); });
  }
  ~Room() override {
    if (wake_ >= 0) ::close(wake_);
  }

  void enqueue(std::function<void()> fn) override { fn(); }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    poke();
    ready_.notify_all();
    watcher_.join();
    for (std::thread& worker : workers_) worker.join();
    for (const Waiting& waiting : arrived_) closeConnection(waiting.fd);
    for (const Waiting& waiting : readyFds_) closeConnection(waiting.fd);
    arrived_.clear();
    readyFds_.clear();
    server_.room_ = nullptr;
  }

  // A connection with no request begun: it waits here (from any thread).
  void admit(int fd, size_t served) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        closeConnection(fd);
        return;
      }
      arrived_.push_back({fd, served, Clock::now()});
    }
    poke();
  }

 private:
  struct Waiting {
    int fd;
    size_t served;
    Clock::time_point since;
  };

  void poke() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wake_, &one, sizeof one);
  }

  // The one thread that waits for every idle connection.
  void watch() {
    std::deque<Waiting> waiting;  // oldest first
    std::vector<pollfd> watched;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        for (Waiting& arrived : arrived_) waiting.push_back(arrived);
        arrived_.clear();
      }
      // Too many: the connections idle longest make room.
      while (waiting.size() > limits_.mostWaiting) {
        closeConnection(waiting.front().fd);
        waiting.pop_front();
      }
      const Clock::time_point now = Clock::now();
      while (!waiting.empty() && now - waiting.front().since >= limits_.idleFor) {
        closeConnection(waiting.front().fd);
        waiting.pop_front();
      }
      int timeoutMs = -1;
      if (!waiting.empty())
        timeoutMs = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(waiting.front().since + limits_.idleFor - now).count());
      if (wake_ < 0) timeoutMs = timeoutMs < 0 ? 50 : std::min(timeoutMs, 50);  // no wake-up: look often
      watched.assign(1, pollfd{wake_, POLLIN, 0});
      for (const Waiting& each : waiting) watched.push_back({each.fd, POLLIN, 0});
      if (::poll(watched.data(), watched.size(), timeoutMs) < 0 && errno != EINTR) break;
      if (watched[0].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] ssize_t drained = ::read(wake_, &count, sizeof count);
      }
      std::deque<Waiting> still;
      std::vector<Waiting> begun;
      for (size_t i = 0; i < waiting.size(); ++i) {
        if (watched[i + 1].revents) begun.push_back(waiting[i]);
        else still.push_back(waiting[i]);
      }
      waiting.swap(still);
      if (!begun.empty()) {
        {
          std::lock_guard lock(mutex_);
          readyFds_.insert(readyFds_.end(), begun.begin(), begun.end());
        }
        ready_.notify_all();
      }
    }
    for (const Waiting& each : waiting) closeConnection(each.fd);
  }

  void work() {
    for (;;) {
      Waiting next{};
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !readyFds_.empty(); });
        if (stopping_) return;
        next = readyFds_.front();
        readyFds_.pop_front();
      }
      server_.serveConnection(*this, next.fd, next.served);
    }
  }

  WaitingRoomServer& server_;
  const Limits limits_;
  int wake_ = -1;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool stopping_ = false;
  std::vector<Waiting> arrived_;   // handed in, not yet watched
  std::deque<Waiting> readyFds_;   // a request has begun: for the workers
  std::thread watcher_;
  std::vector<std::thread> workers_;
};

WaitingRoomServer::WaitingRoomServer(Limits limits) : limits_(limits) {
  // What the answers' Keep-Alive header tells clients: when an idle connection will be closed.
  set_keep_alive_timeout(static_cast<time_t>(limits_.idleFor.count()));
  set_keep_alive_max_count(limits_.requestsPerConnection);
  new_task_queue = [this] { return new Room(*this); };
}

WaitingRoomServer::~WaitingRoomServer() = default;

bool WaitingRoomServer::listenAfterBind() {
  // Listening again on a listening socket only changes its queue's length.
  if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
  return listen_after_bind();
}

bool WaitingRoomServer::process_and_close_socket(socket_t sock) {
  if (!room_) {
    closeConnection(sock);
    return false;
  }
  room_->admit(sock, 0);
  return true;
}

void WaitingRoomServer::serveConnection(Room& room, int fd, size_t served) {
  const int readMs = static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
  const int writeMs = static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
  ConnectionStream stream(fd, readMs, writeMs);
  for (;;) {
    ++served;
    const bool last = served >= limits_.requestsPerConnection;
    bool closed = false;
    stream.beginRequest(Clock::now() + limits_.requestWithin);
    const bool answered = process_request(stream, last, closed, nullptr);
    if (!answered || closed || last || svr_sock_ == INVALID_SOCKET) break;
    // The next request already begun stays on this worker; otherwise the connection waits again.
    if (!waitFor(fd, POLLIN, 0)) {
      room.admit(fd, served);
      return;
    }
  }
  closeConnection(fd);
}

}  // namespace sim::cli
