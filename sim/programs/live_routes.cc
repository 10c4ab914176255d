#include "sim/programs/live_routes.h"

#include <httplib.h>

#include <optional>
#include <vector>

#include "sim/programs/live_access.h"
#include "sim/programs/saved_steps.h"
#include "sim/views/live_page.h"

namespace sim::cli {
namespace {

constexpr size_t kLargestRequest = 16 * 1024;  // a step line, a few words

// The address as printed and the event stream (which cannot set headers) carry the secret in the
// query (read before the body is); the page's other requests in a header of its own. Never a
// cookie: a browser sends cookies to every port of a host, so any local server the owner's browser
// visits would be handed it.
std::optional<std::string> givenSecret(const httplib::Request& req) {
  if (req.has_param("token")) return req.get_param_value("token");
  if (req.has_header(kTokenHeader)) return req.get_header_value(kTokenHeader);
  return std::nullopt;
}

void fail(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(replyJson("error", "", message), "application/json");
}

}  // namespace

void addLiveRoutes(httplib::Server& server, const LiveParts& parts) {
  // Without random bytes no nonce: the page's script then does not run, rather than run guessably.
  const std::string nonce = randomHex(16).value_or(std::string());
  const std::string page = livePage(nonce);
  const std::string policy = "default-src 'none'; script-src 'nonce-" + nonce +
                             "'; style-src 'unsafe-inline'; connect-src 'self'; "
                             "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
  const std::string reopen = reopenPage(nonce);
  server.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"X-Frame-Options", "DENY"},
                              {"Referrer-Policy", "no-referrer"}});
  server.set_payload_max_length(kLargestRequest);
  server.set_pre_routing_handler([parts, policy, reopen](const httplib::Request& req, httplib::Response& res) {
    std::optional<std::string> origin;
    if (req.has_header("Origin")) origin = req.get_header_value("Origin");
    if (auto refused = refuseRequest(req.get_header_value("Host"), origin, parts.bind, parts.port)) {
      fail(res, 403, "refused: " + *refused);
      return httplib::Server::HandlerResponse::Handled;
    }
    // Whoever reaches the port (any process of any user on this machine) is not yet the owner:
    // only the owner saw the address with the secret.
    if (const int status = secretRefusal(givenSecret(req), parts.secret)) {
      if (status == 401 && req.path == "/" && req.method == "GET") {
        // A reload: the address no longer holds the secret, the tab may (see reopenPage).
        res.status = 401;
        res.set_header("Content-Security-Policy", policy);
        res.set_content(reopen, "text/html; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }
      fail(res, status, status == 401 ? "refused: open the address orvessa-sim serve printed (it carries ?token=...)"
                                      : "refused: the token is not this server's");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;  // a handler's own message
    if (res.status == 404) fail(res, 404, "nothing at " + req.path + " (the page is at /)");
    else if (res.status == 413) fail(res, 413, "the request is larger than a step needs");
    else fail(res, res.status, "a request this server cannot take (HTTP " + std::to_string(res.status) + ")");
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    std::string what = "unknown";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& caught) {
      what = caught.what();
    } catch (...) {
    }
    fail(res, 500, "the request failed inside: " + what);
  });

  // The page takes the secret from its address into the tab's memory and takes it off the address bar.
  server.Get("/", [page, policy](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Security-Policy", policy);
    res.set_content(page, "text/html; charset=utf-8");
  });
  server.Get("/state", [parts](const httplib::Request&, httplib::Response& res) {
    res.set_content(parts.stream.current(), "application/json");
  });
  server.Get("/scenario", [parts](const httplib::Request&, httplib::Response& res) {
    std::optional<StepReply> reply = parts.jobs.onMainThread([parts] { return StepReply{200, parts.steps.scenarioText()}; });
    if (!reply) return fail(res, 503, "the home screen is busy; try again");
    res.set_header("Content-Disposition", "attachment; filename=\"live.scn\"");
    res.set_content(reply->json, "text/plain; charset=utf-8");
  });
  server.Get("/trace", [parts](const httplib::Request&, httplib::Response& res) {
    std::optional<StepReply> reply = parts.jobs.onMainThread([parts] { return StepReply{200, parts.steps.traceJson()}; });
    if (!reply) return fail(res, 503, "the home screen is busy; try again");
    res.set_header("Content-Disposition", "attachment; filename=\"live-trace.json\"");
    res.set_content(reply->json, "application/json");
  });
  server.Post("/step", [parts](const httplib::Request& req, httplib::Response& res) {
    std::string line;
    if (req.has_param("line")) {
      line = req.get_param_value("line");
    } else if (req.has_param("word")) {
      std::vector<std::string> words;
      for (size_t i = 0; i < req.get_param_value_count("word"); ++i) words.push_back(req.get_param_value("word", i));
      std::optional<std::string> joined = scenarioLine(words);
      if (!joined) {
        res.set_content(replyJson("refused", "", "a word holds a control character: write it as \\n or \\xHH"),
                        "application/json");
        return;
      }
      line = *joined;
    } else {
      return fail(res, 400, "no step: send line=STEP, or word=... for each word (form-encoded)");
    }
    // The line goes to the parser and the session on the main thread, as any front end's does.
    std::optional<StepReply> reply = parts.jobs.onMainThread([parts, line] {
      StepReply ran = parts.steps.runLine(line);
      parts.stream.publish(parts.steps.stateJson());
      return ran;
    });
    if (!reply) return fail(res, 503, "the home screen is busy; the step may still run");
    res.status = reply->status;
    res.set_content(reply->json, "application/json");
  });
  server.Get("/events", [parts](const httplib::Request&, httplib::Response& res) {
    if (!parts.stream.open(res)) fail(res, 503, "too many live pages are open; close one");
  });
}

}  // namespace sim::cli
