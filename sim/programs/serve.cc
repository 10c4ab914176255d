// The live server put together: binds, prints the address with the secret, and runs the home
// screen on this thread between the requests' jobs. Its parts: who may ask (live_access), the
// routes (live_routes), the event stream (live_events), the queue to this thread (live_jobs) and
// the step runner (live_steps).
#include "sim/programs/serve.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "sim/files/files_folder.h"
#include "sim/language/outside_text.h"
#include "sim/platform/process/notifications.h"
#include "sim/programs/listen_address.h"
#include "sim/programs/live_access.h"
#include "sim/programs/live_events.h"
#include "sim/programs/live_jobs.h"
#include "sim/programs/live_routes.h"
#include "sim/programs/live_steps.h"
#include "sim/programs/waiting_room_server.h"
#include "sim/views/text_report.h"

namespace sim::cli {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMostWaiting = 256;  // idle connections kept open
constexpr auto kIdleFor = 5s;         // how long one is kept

// Where the signal handler wakes the main loop.
volatile sig_atomic_t stopSignal = -1;

// The home screen on this thread; the HTTP threads hand it work through `jobs` and read what
// `stream` published.
int serveLive(Session& session, const ServeOptions& options, const FilesFolder* files) {
  LiveSteps steps(session, files);
  MainThreadJobs jobs;
  StateStream stream;
  if (!jobs.ready()) {
    std::cerr << "orvessa-sim: cannot make the request queue\n";
    return 2;
  }
  // SIGINT and SIGTERM only wake the main loop, which ends between steps. (Blocking them instead
  // would leave them blocked in the tools a step runs.)
  const int signalled = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  stopSignal = signalled;
  struct sigaction wake {};
  wake.sa_handler = [](int) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(stopSignal, &one, sizeof one);
  };
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = SA_RESTART;
  sigaction(SIGINT, &wake, nullptr);
  sigaction(SIGTERM, &wake, nullptr);

  std::optional<std::string> token = randomHex(32);
  if (!token) {
    std::cerr << "orvessa-sim: the system gives no random bytes for the server's secret\n";
    return 2;
  }
  const std::string secret = *token;
  int port = 0;
  // Idle connections wait without a thread (anyone here can open hundreds); the workers serve the
  // live pages' event streams and a few requests beside them.
  WaitingRoomServer server({.workers = StateStream::kMostLivePages + 4, .mostWaiting = kMostWaiting, .idleFor = kIdleFor});
  addLiveRoutes(server, {steps, jobs, stream, secret, options.bind, port});
  server.set_socket_options(ownPortOnly);
  port = options.port == 0 ? server.bind_to_any_port(options.bind) : options.port;
  if (port <= 0 || (options.port != 0 && !server.bind_to_port(options.bind, options.port))) {
    const std::string why = whyNotListening(options.bind, options.port);
    std::cerr << "orvessa-sim: cannot listen on " << shown(options.bind) << " port " << options.port << ": "
              << (why.empty() ? "no reason given" : why) << (options.port != 0 ? " (--port 0 takes any free port)" : "") << "\n";
    if (signalled >= 0) close(signalled);
    return 2;
  }

  steps.begin();
  stream.publish(steps.stateJson());

  std::atomic<bool> httpEnded = false;
  std::thread http([&server, &httpEnded] {
    server.listenAfterBind();
    httpEnded = true;
  });
  // The address is printed once the server accepts: a stop before that (a Ctrl-C at once) would
  // find no server running to stop, and its thread would wait in accept for ever.
  while (!server.is_running() && !httpEnded) std::this_thread::sleep_for(1ms);
  // The one place the secret is shown: whoever reads this line is the owner. The address is the one
  // listened on; every address of the machine, for a wildcard, by number (names are refused).
  std::cout << "serving the phone at http://" << urlHost(options.bind) << ":" << port << "/?token=" << secret << "  ("
            << (isWildcard(options.bind) ? "any address of this machine in place of " + urlHost(options.bind) + "; " : "")
            << "device " << session.deviceRoot().string() << "; Ctrl-C ends)" << std::endl;

  for (bool stop = false; !stop;) {
    // Woken by a request, by a post from another process, or by a signal; otherwise twice a
    // second, for a settings file changed without a post.
    pollfd watched[3] = {{jobs.wakeFd(), POLLIN, 0}, {signalled, POLLIN, 0}, {internal::notifyWakeFd(), POLLIN, 0}};
    poll(watched, watched[2].fd >= 0 ? 3 : 2, 500);
    if (watched[1].revents & POLLIN) stop = true;
    jobs.runWaiting();
    try {
      steps.serveOutside();
    } catch (const std::exception& error) {
      std::cerr << "orvessa-sim: " << error.what() << "\n";
    }
    stream.publish(steps.stateJson());
    std::cout.flush();  // the text report, step by step, for whoever watches the terminal
  }

  stream.stop();
  // Requests still waiting for the home screen get no answer from it: their waits end now.
  jobs.close();
  server.stop();
  http.join();
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  stopSignal = -1;
  if (signalled >= 0) close(signalled);
  return 0;
}

}  // namespace

int serve(const SessionOptions& options, const ServeOptions& serveOptions) {
  std::optional<FilesFolder> files;
  if (!serveOptions.files.empty()) {
    std::string why;
    files = FilesFolder::open(serveOptions.files, &why);
    if (!files) {
      std::cerr << "orvessa-sim: cannot open the files folder " << shown(why) << "\n";
      return 2;
    }
  }
  Session session(options);
  TextReport report(std::cout, std::cerr, options.style, options.quiet);
  session.addObserver(&report);
  return serveLive(session, serveOptions, files ? &*files : nullptr);
}

}  // namespace sim::cli
