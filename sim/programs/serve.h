// orvessa-sim serve: the home screen with the tweak, live in a browser. The page shows the phone
// as it is, pushed as it changes (server-sent events), and drives it with controls that run as
// scenario steps, so the steps it ran can be saved as a scenario.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Why a request must be refused, or nothing when it may be served. The Host header must name
// this server by a loopback name or address, or by the address it is bound to (a name that
// merely resolves here is how DNS rebinding gets in); an Origin header, when present, must be
// this server's own. `bind` and `port` are where the server listens.
std::optional<std::string> refuseRequest(std::string_view host, std::optional<std::string_view> origin,
                                         std::string_view bind, int port);

// The words as one scenario line that splits back into the same words: a word with a space,
// a quote or a '#' (or none at all) is quoted. Nothing when a word holds a line break or another
// control character, which a line cannot carry (a scenario writes them as \n or \xHH).
std::optional<std::string> scenarioLine(const std::vector<std::string>& words);

}  // namespace sim::cli
