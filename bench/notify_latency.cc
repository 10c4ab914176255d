// orvessa-notify-latency: a change notification between two processes of one device, from the
// post to the observer's run, against the floor of a bare datagram between the same two processes
// (AF_UNIX SOCK_DGRAM ping-pong). Both are one-way times: the sender stamps the monotonic clock
// into shared memory just before it posts or sends, the receiver reads the clock first thing in
// its observer or after its receive. Both sides wait as the run loop does, in poll on the
// process's wake-up socket, then run what is ready. Each round starts after a short busy pause of
// the sender, so that the receiver is back waiting in poll (as the home screen waits for work) and
// not still busy with the last round, while the sender stays awake as a poster is. Blocks of the two kinds alternate, each with a fresh pair of processes, so that
// the machine's load falls on both alike.
//
// usage: orvessa-notify-latency [ROUNDS_PER_BLOCK [BLOCKS]]   prints JSON on stdout
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support.h"
#include "host/notify.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/notifications.h"
#include "sim/platform/process/run_loop.h"

namespace {

constexpr const char* kPing = "org.tallowgate.orvessa.bench-ping";
constexpr const char* kPong = "org.tallowgate.orvessa.bench-pong";
constexpr int kMaxRounds = 100000;

struct Shared {
  std::atomic<int64_t> sentAt{0};
  std::atomic<int> round{0};
  std::atomic<bool> stop{false};
  int64_t latency[kMaxRounds];
};

Shared* shared = nullptr;
std::atomic<int> pongs{0};

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Between rounds, in both kinds alike.
void pause() {
  const int64_t until = nowNs() + 100'000;
  while (nowNs() < until) {
  }
}

void onPing() {
  const int64_t arrived = nowNs();
  const int round = shared->round.load();
  shared->latency[round] = arrived - shared->sentAt.load();
  host::notify::post(kPong);
}

void onPong() { pongs.fetch_add(1); }

// Runs the receiving process in a child; `ready` is written once it listens.
template <typename Body>
pid_t spawn(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  return child;
}

void waitReady(int fd) {
  char byte = 0;
  if (read(fd, &byte, 1) != 1) std::abort();
}

// The run loop's wait, as sim::loop::advance does it on a real clock, but returning as soon as
// something ran.
void serveOnce() {
  pollfd fd{sim::internal::notifyWakeFd(), POLLIN, 0};
  poll(&fd, fd.fd >= 0 ? 1 : 0, 2);
  sim::loop::runUntilIdle();
}

// One block of notification rounds: the child observes the ping and posts the pong back.
void notificationBlock(const std::filesystem::path& root, int first, int rounds) {
  int ready[2];
  if (pipe(ready) != 0) std::abort();
  shared->stop = false;
  const pid_t child = spawn([&] {
    sim::attachProcess(root, "SpringBoard");
    host::notify::addObserver(kPing, &onPing);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) std::abort();
    while (!shared->stop) serveOnce();
    sim::endProcess();
  });
  waitReady(ready[0]);
  sim::attachProcess(root, "Preferences");
  host::notify::addObserver(kPong, &onPong);
  for (int i = 0; i < rounds; ++i) {
    shared->round = first + i;
    const int before = pongs.load();
    pause();
    shared->sentAt = nowNs();
    host::notify::post(kPing);
    while (pongs.load() == before) serveOnce();
  }
  shared->stop = true;
  waitpid(child, nullptr, 0);
  sim::endProcess();
  close(ready[0]);
  close(ready[1]);
}

// One block of bare datagram rounds between a fresh pair of processes.
void datagramBlock(int first, int rounds) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  shared->stop = false;
  const pid_t child = spawn([&] {
    char byte = 0;
    pollfd fd{pair[1], POLLIN, 0};
    while (!shared->stop) {
      if (poll(&fd, 1, 2) <= 0) continue;
      if (recv(pair[1], &byte, 1, MSG_DONTWAIT) != 1) continue;
      const int64_t arrived = nowNs();
      shared->latency[shared->round.load()] = arrived - shared->sentAt.load();
      send(pair[1], &byte, 1, 0);
    }
  });
  char byte = 0;
  pollfd fd{pair[0], POLLIN, 0};
  for (int i = 0; i < rounds; ++i) {
    shared->round = first + i;
    pause();
    shared->sentAt = nowNs();
    send(pair[0], &byte, 1, 0);
    while (poll(&fd, 1, 2) <= 0) {
    }
    recv(pair[0], &byte, 1, 0);
  }
  shared->stop = true;
  waitpid(child, nullptr, 0);
  close(pair[0]);
  close(pair[1]);
}

struct Stats {
  double p50, p90, p99, max;
};

Stats statsOf(std::vector<int64_t> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))] / 1000.0; };
  return {at(0.5), at(0.9), at(0.99), values.back() / 1000.0};
}

void printStats(const char* name, const Stats& s, bool comma) {
  std::printf("  \"%s\": {\"p50_us\": %.2f, \"p90_us\": %.2f, \"p99_us\": %.2f, \"max_us\": %.2f}%s\n", name, s.p50, s.p90,
              s.p99, s.max, comma ? "," : "");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 300, blocks = 10;
  CLI::App app{"orvessa-notify-latency: a change notification between two processes against a bare datagram;\n"
               "prints the latencies' percentiles as JSON.\n",
               "orvessa-notify-latency"};
  app.add_option("ROUNDS", rounds, "round trips per block")->check(CLI::Range(1, 100000000))->capture_default_str();
  app.add_option("BLOCKS", blocks, "blocks, the kinds alternating")->check(CLI::Range(1, 100000000))->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "orvessa-notify-latency: %s (see orvessa-notify-latency --help)\n", error.what());
    return 2;
  }
  if (static_cast<long>(rounds) * blocks > kMaxRounds) {
    std::fprintf(stderr, "orvessa-notify-latency: at most %d rounds in all (see --help)\n", kMaxRounds);
    return 2;
  }
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return 1;
  shared = new (memory) Shared;
  bench::ScratchDevice device;

  std::vector<int64_t> notification, datagram;
  for (int block = 0; block < blocks; ++block) {
    // Warm each kind once, then measure; the order alternates from block to block.
    for (int kind : block % 2 == 0 ? std::vector<int>{0, 1} : std::vector<int>{1, 0}) {
      if (kind == 0) {
        notificationBlock(device.root(), 0, rounds);
        notification.insert(notification.end(), shared->latency + rounds / 10, shared->latency + rounds);
      } else {
        datagramBlock(0, rounds);
        datagram.insert(datagram.end(), shared->latency + rounds / 10, shared->latency + rounds);
      }
    }
  }
  const Stats n = statsOf(notification), d = statsOf(datagram);
  std::printf("{\n  \"samples\": %zu,\n", notification.size());
  printStats("notification", n, true);
  printStats("datagram", d, false);
  std::printf("}\n");
  return 0;
}
