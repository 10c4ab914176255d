// The live server's routes: who may ask (before any route), the page, its state and its event
// stream, the steps it sends, and the downloads of the scenario and the trace. Every request is
// checked by live_access.h's rules first; the step runner's work goes to the main thread.
#pragma once

#include <string>

#include "sim/programs/live_events.h"
#include "sim/programs/live_jobs.h"
#include "sim/programs/live_steps.h"

namespace httplib {
class Server;
}

namespace sim::cli {

struct LiveParts {
  LiveSteps& steps;          // main thread only: reached through `jobs`
  MainThreadJobs& jobs;
  StateStream& stream;
  const std::string& secret;  // what every request must carry
  const std::string& bind;    // where the server listens: what Host and Origin must name
  const int& port;            // set once bound, before the first request
};

void addLiveRoutes(httplib::Server& server, const LiveParts& parts);

}  // namespace sim::cli
