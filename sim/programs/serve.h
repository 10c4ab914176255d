// orvessa-sim serve: the home screen with the tweak, live in a browser. The page shows the phone
// as it is, pushed as it changes (server-sent events), and drives it with controls that run as
// scenario steps, so the steps it ran can be saved as a scenario. Its parts, one job each: who may
// ask (live_access.h), the routes (live_routes.h), the event stream (live_events.h), the queue to
// the home screen's thread (live_jobs.h) and the step runner (live_steps.h).
#pragma once

#include <string>

#include "sim/session/session.h"

namespace sim::cli {

struct ServeOptions {
  std::string bind = "127.0.0.1";  // loopback unless told otherwise
  int port = 8941;                 // 0: any free port (the one taken is printed)
  std::string files;               // the folder `settings from` may read; empty: none
};

// Runs the home screen on this thread and serves the page until SIGINT or SIGTERM. Every request
// must carry the secret made at start, printed once in the page's address
// (?token=...), which the page sends back in a header (never a cookie, which every port of the host
// would receive). Returns the exit status: 0 after a signal, 2 when
// the address cannot be bound or the files folder cannot be opened.
int serve(const SessionOptions& options, const ServeOptions& serve);

}  // namespace sim::cli
