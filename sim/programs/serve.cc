#include "sim/programs/serve.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "host/plist.h"
#include "settings/snapshot.h"
#include "sim/files/files_folder.h"
#include "sim/language/names.h"
#include "sim/language/vocabulary.h"
#include "sim/platform/process/notifications.h"
#include "sim/programs/listen_address.h"
#include "sim/programs/outside_steps.h"
#include "sim/programs/saved_steps.h"
#include "sim/programs/waiting_room_server.h"
#include "sim/views/live_page.h"
#include "sim/views/phone_view.h"
#include "sim/views/text_report.h"
#include "sim/views/trace.h"

namespace sim::cli {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMostLivePages = 4;          // each open page holds a server worker
constexpr size_t kLargestRequest = 16 * 1024;  // a step line, a few words
// The page hears from its stream at least this often, and says the server is not answering when
// it has not for a while (live.js); also how soon a closed page's thread is freed.
constexpr auto kKeepAliveEvery = 2s;
constexpr size_t kMostWaiting = 256;           // idle connections kept open
constexpr auto kIdleFor = 5s;                  // how long one is kept

// The header that carries the secret on the page's requests (the printed address and the event
// stream carry it in ?token= instead).
constexpr const char* kTokenHeader = "X-Orvessa-Token";

// Where the signal handler wakes the main loop.
volatile sig_atomic_t stopSignal = -1;

bool isWildcard(std::string_view bind) { return bind.empty() || bind == "0.0.0.0" || bind == "::"; }

bool isIpv4(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool isIpv6(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "name[:port]" as the Host header and an origin carry it: whether it names this server.
std::optional<std::string> refuseHostPort(std::string_view value, std::string_view bind, int port, const char* what) {
  std::string name;
  std::string_view rest;
  if (value.starts_with("[")) {
    size_t close = value.find(']');
    if (close == std::string_view::npos) return std::string(what) + " '" + std::string(value) + "' is malformed";
    name = lower(value.substr(0, close + 1));
    rest = value.substr(close + 1);
  } else {
    size_t colon = value.find(':');
    name = lower(value.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon);
  }
  int named = 80;
  if (!rest.empty()) {
    std::string_view digits = rest.substr(1);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), named);
    if (rest[0] != ':' || digits.empty() || error != std::errc() || end != digits.data() + digits.size())
      return std::string(what) + " '" + std::string(value) + "' is malformed";
  }
  bool allowed = name == "127.0.0.1" || name == "localhost" || name == "[::1]";
  if (!isWildcard(bind)) {
    std::string own = isIpv6(std::string(bind)) ? "[" + lower(bind) + "]" : lower(bind);
    allowed |= name == own;
  } else {
    // Listening everywhere: any address of this machine, but never a name, which could be made
    // to resolve here by someone else.
    allowed |= isIpv4(name) || (name.size() > 2 && name.front() == '[' && isIpv6(name.substr(1, name.size() - 2)));
  }
  if (!allowed) return std::string(what) + " '" + std::string(value) + "' is not this server";
  if (named != port) return std::string(what) + " '" + std::string(value) + "' names another port";
  return std::nullopt;
}

// `size` random bytes from the kernel, as hex; nothing when it has none to give.
std::optional<std::string> randomHex(size_t size) {
  std::vector<unsigned char> bytes(size);
  for (size_t got = 0; got < size;) {
    const ssize_t now = getrandom(bytes.data() + got, size - got, 0);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) return std::nullopt;
    got += static_cast<size_t>(now);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) hex += {kDigits[byte >> 4], kDigits[byte & 15]};
  return hex;
}

// Whether `given` is the secret, in a time that tells nothing about how much of it matched.
bool isSecret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) return false;  // the length is no secret: it is printed
  volatile unsigned char differs = 0;                // every byte looked at, whatever came before
  for (size_t i = 0; i < secret.size(); ++i) differs = differs | (given[i] ^ secret[i]);
  return differs == 0;
}

// The settings file as a `settings` step that writes it again, or nothing when a value is of a
// kind that step cannot write (a date, data, an array, a dictionary, a string holding a quote or a
// backslash) or a key the step would refuse. A value the step would type otherwise is written
// with its type: -string:ture for a flag holding text, -bool:true for positionType holding a flag.
std::optional<std::string> settingsStep() {
  std::optional<host::plist::Dictionary> dict = host::plist::readDictionary(kSettingsSystemPath);
  if (!dict) return std::nullopt;
  std::vector<std::string> words = {"settings"};
  bool writable = true;
  dict->forEach([&](std::string_view key, host::plist::ValueRef value) {
    using Type = SettingValue::Type;
    std::string text = value.describe();
    std::optional<Type> type;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
      text = text.substr(1, text.size() - 2);
      if (text.find('\\') == std::string::npos) type = Type::String;
    } else if (text == "true" || text == "false") {
      type = Type::Bool;
    } else if (ValueOrProblem number = settingValue({}, Type::Integer, text); number.value) {
      type = Type::Integer;
    } else if (ValueOrProblem real = settingValue({}, Type::Real, text); real.value) {
      type = Type::Real;
    }
    if (!type || key.find('=') != std::string_view::npos || key.empty() || unknownKeyProblem(key)) writable = false;
    const ValueOrProblem plain = scenarioSettingValue(key, text);
    if (type && (!plain.value || plain.value->type != *type || scenarioTypedValue(text))) {
      static const char* const kTyped[] = {"-bool:", "-int:", "-float:", "-string:"};
      text = kTyped[static_cast<int>(*type)] + text;
    }
    words.push_back(scenarioWord(key) + "=" + scenarioWord(text));
  });
  if (!writable) return std::nullopt;
  return scenarioLine(words);
}

struct StepReply {
  int status = 200;
  std::string json;
};

std::string replyJson(std::string_view result, const std::string& line, const std::string& message = {},
                      const std::string& expected = {}, const std::string& actual = {}) {
  std::string json = "{\"result\":" + jsonString(result) + ",\"line\":" + jsonString(line);
  if (!message.empty()) json += ",\"message\":" + jsonString(message);
  if (result == "failed") json += ",\"expected\":" + jsonString(expected) + ",\"actual\":" + jsonString(actual);
  return json + "}";
}

// The home screen on the main thread; the HTTP threads hand it work through a queue and read
// what it published.
class LiveServer : public StepObserver {
 public:
  LiveServer(Session& session, ServeOptions options, const FilesFolder* files)
      : session_(session), outside_(session), options_(std::move(options)) {
    jobsReady_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    session_.addObserver(this);
    trace_.beginScenario("live");
    session_.addObserver(&trace_);
    // Every step here arrives over the network, from the page: it reads files only where the owner
    // said, unlike the steps of a scenario file the owner runs.
    session_.limitSettingsSources(files);
  }
  ~LiveServer() override {
    if (jobsReady_ >= 0) close(jobsReady_);
  }

  int run();

  void stepDone(const StepOutcome& outcome) override {
    // What arrived from another process between steps shows as a step of its own.
    if (isOutside(outcome.step)) {
      lastStep_ = outcome.step;
      lastError_.clear();
      lastChecks_.clear();
      if (outcome.view) lastView_ = *outcome.view;
      // Saved as the steps that make the same change, so that the scenario replays it.
      std::vector<std::string> made = outside_.take();
      if (made.empty()) made.push_back("# another process changed the phone");
      for (const std::string& line : made) {
        steps_.push_back({line, "outside"});
        scenario_.push_back(line);
      }
      return;
    }
    if (outcome.kind == StepOutcome::Kind::Expectation) {
      CheckLine check;
      check.where = outcome.step.where();
      check.text = stepText(outcome.step);
      check.failed = outcome.failed;
      check.error = outcome.error;
      check.expected = outcome.expected;
      check.actual = outcome.actual;
      check.message = outcome.message;
      lastChecks_.push_back(std::move(check));
    } else if (outcome.view || outcome.error) {
      lastStep_ = outcome.step;
      lastChecks_.clear();
      lastError_ = outcome.error ? outcome.message : std::string();
      if (outcome.view) lastView_ = *outcome.view;
    }
    currentMessage_ = outcome.message;
    currentExpected_ = outcome.expected;
    currentActual_ = outcome.actual;
  }

 private:
  static constexpr const char* kOutside = "(another process)";
  static bool isOutside(const Step& step) { return step.file == "live" && step.line == 0; }

  struct RunStep {
    std::string line;
    std::string result;  // passed, failed, error, outside
  };

  // Runs on the main thread, between serving the run loop. False once the server is stopping.
  bool post(std::function<void()> job) {
    {
      std::lock_guard lock(jobsMutex_);
      if (jobsClosed_) return false;
      jobs_.push_back(std::move(job));
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(jobsReady_, &one, sizeof one);
    return true;
  }
  // Hands `work` to the main thread and waits for its answer.
  std::optional<StepReply> onMainThread(std::function<StepReply()> work) {
    auto promise = std::make_shared<std::promise<StepReply>>();
    std::future<StepReply> answer = promise->get_future();
    const bool posted = post([promise, work = std::move(work)] {
      try {
        promise->set_value(work());
      } catch (const std::exception& error) {
        promise->set_value({500, replyJson("error", "", std::string("the step failed inside: ") + error.what())});
      }
    });
    // A job dropped at the end leaves its promise broken: the wait ends at once.
    if (!posted || answer.wait_for(60s) != std::future_status::ready) return std::nullopt;
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return std::nullopt;
    }
  }

  StepReply runLine(const std::string& line);
  void runOnMain(const std::string& line, bool record);
  void serveOutside();
  void publish();
  std::string stateJson();
  void routes(httplib::Server& server);

  // 401 without the secret, 403 with another; 0 with the secret.
  int tokenRefusal(const httplib::Request& req) const;

  Session& session_;
  OutsideChanges outside_;  // observes the session before this server does: its steps are ready in stepDone
  Trace trace_;             // the session so far, for /trace (main thread only)
  ServeOptions options_;
  std::string token_;  // the secret every request carries
  int port_ = 0;
  int jobsReady_ = -1;
  std::mutex jobsMutex_;
  std::deque<std::function<void()>> jobs_;
  bool jobsClosed_ = false;

  // Main thread only.
  std::vector<RunStep> steps_;
  std::vector<std::string> scenario_;  // the lines to save, comments included
  std::optional<StepView> lastView_;
  Step lastStep_;
  std::string lastError_;
  std::vector<CheckLine> lastChecks_;
  std::string currentMessage_, currentExpected_, currentActual_;
  int nextLine_ = 0;
  std::string published_;

  // Shared with the HTTP threads.
  std::mutex stateMutex_;
  std::condition_variable stateChanged_;
  uint64_t version_ = 0;
  std::string stateJson_;
  bool stopping_ = false;
  size_t livePages_ = 0;
};

// A step the server read but refused (a bad line, a step that could not run) is an answer like any
// other, 200 with result "refused": the request was fine, and a browser logs every other status
// as a failed load.
StepReply LiveServer::runLine(const std::string& line) {
  if (line.find_first_of("\r\n") != std::string::npos)
    return {200, replyJson("refused", line, "one step a request: the line holds a line break")};
  Script script = parseScript(line, "live");
  if (!script.ok()) return {200, replyJson("refused", line, script.errors.front().message)};
  if (script.steps.empty()) return {200, replyJson("refused", line, "the line holds no step")};
  Step step = std::move(script.steps.front());
  step.line = ++nextLine_;
  currentMessage_.clear();
  currentExpected_.clear();
  currentActual_.clear();
  const StepResult result = session_.run(step);
  const std::string name = result == StepResult::Passed ? "passed" : result == StepResult::Failed ? "failed" : "error";
  steps_.push_back({line, name});
  // A step that could not run is not worth saving: the scenario would stop at it. A failed
  // expectation is kept as the shell's save keeps it, so that the save replays green.
  if (result == StepResult::Failed) scenario_.push_back(failedExpectationLine(currentActual_, line));
  else if (result == StepResult::Passed) scenario_.push_back(line);
  publish();
  if (result == StepResult::Error) return {200, replyJson("refused", line, currentMessage_)};
  return {200, replyJson(name, line, currentMessage_, currentExpected_, currentActual_)};
}

// What other processes posted arrives on the run loop; it shows as a step of its own.
void LiveServer::serveOutside() {
  Step step;
  step.file = "live";
  step.words = {kOutside};
  step.text = kOutside;
  outside_.serve(step);
}

std::string LiveServer::stateJson() {
  StepView shown = lastView_.value_or(StepView{});
  shown.phone = session_.phoneNow();
  std::ostringstream json;
  json << "{\"phone\":" << jsonString(drawPhoneHtml(shown, /*live=*/true));
  json << ",\"details\":"
       << jsonString(lastStep_.words.empty() ? std::string()
                                             : drawStepDetails(lastStep_, lastView_ ? &*lastView_ : nullptr, lastChecks_,
                                                               lastError_));
  json << ",\"steps\":[";
  for (size_t i = 0; i < steps_.size(); ++i)
    json << (i ? "," : "") << "{\"line\":" << jsonString(steps_[i].line) << ",\"result\":" << jsonString(steps_[i].result)
         << "}";
  json << "],\"file\":{";
  bool first = true;
  for (const auto& [key, value] : shown.phone.file) {
    json << (first ? "" : ",") << jsonString(key) << ":" << jsonString(value);
    first = false;
  }
  json << "},\"fileExists\":" << (shown.phone.fileExists ? "true" : "false");
  json << ",\"running\":" << (shown.phone.running ? "true" : "false");
  json << ",\"alert\":" << (shown.phone.alerts.empty() ? "false" : "true");
  json << ",\"device\":" << jsonString(session_.deviceRoot().string());
  json << "}";
  return json.str();
}

void LiveServer::publish() {
  std::string json = stateJson();
  if (json == published_) return;
  published_ = json;
  {
    std::lock_guard lock(stateMutex_);
    ++version_;
    stateJson_ = "{\"version\":" + std::to_string(version_) + "," + json.substr(1);
  }
  stateChanged_.notify_all();
}

int LiveServer::tokenRefusal(const httplib::Request& req) const {
  // The address as printed and the event stream (which cannot set headers) carry it in the query
  // (read before the body is); the page's other requests in a header of its own. Never a cookie:
  // a browser sends cookies to every port of a host, so any local server the owner's browser
  // visits would be handed it.
  std::string given;
  if (req.has_param("token")) given = req.get_param_value("token");
  else if (req.has_header(kTokenHeader)) given = req.get_header_value(kTokenHeader);
  else return 401;
  return isSecret(given, token_) ? 0 : 403;
}

void LiveServer::routes(httplib::Server& server) {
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
  auto fail = [](httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(replyJson("error", "", message), "application/json");
  };
  server.set_pre_routing_handler([this, fail, policy, reopen](const httplib::Request& req, httplib::Response& res) {
    std::optional<std::string> origin;
    if (req.has_header("Origin")) origin = req.get_header_value("Origin");
    if (auto refused = refuseRequest(req.get_header_value("Host"), origin, options_.bind, port_)) {
      fail(res, 403, "refused: " + *refused);
      return httplib::Server::HandlerResponse::Handled;
    }
    // Whoever reaches the port (any process of any user on this machine) is not yet the owner:
    // only the owner saw the address with the secret.
    if (const int status = tokenRefusal(req)) {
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
  server.set_error_handler([fail](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;  // a handler's own message
    if (res.status == 404) fail(res, 404, "nothing at " + req.path + " (the page is at /)");
    else if (res.status == 413) fail(res, 413, "the request is larger than a step needs");
    else fail(res, res.status, "a request this server cannot take (HTTP " + std::to_string(res.status) + ")");
  });
  server.set_exception_handler([fail](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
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
  server.Get("/state", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(stateMutex_);
    res.set_content(stateJson_, "application/json");
  });
  server.Get("/scenario", [this, fail](const httplib::Request&, httplib::Response& res) {
    std::optional<StepReply> reply = onMainThread([this] {
      std::string text;
      for (const std::string& line : scenario_) text += line + "\n";
      return StepReply{200, text};
    });
    if (!reply) return fail(res, 503, "the home screen is busy; try again");
    res.set_header("Content-Disposition", "attachment; filename=\"live.scn\"");
    res.set_content(reply->json, "text/plain; charset=utf-8");
  });
  server.Get("/trace", [this, fail](const httplib::Request&, httplib::Response& res) {
    std::optional<StepReply> reply = onMainThread([this] { return StepReply{200, trace_.json()}; });
    if (!reply) return fail(res, 503, "the home screen is busy; try again");
    res.set_header("Content-Disposition", "attachment; filename=\"live-trace.json\"");
    res.set_content(reply->json, "application/json");
  });
  server.Post("/step", [this, fail](const httplib::Request& req, httplib::Response& res) {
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
    std::optional<StepReply> reply = onMainThread([this, line] { return runLine(line); });
    if (!reply) return fail(res, 503, "the home screen is busy; the step may still run");
    res.status = reply->status;
    res.set_content(reply->json, "application/json");
  });
  server.Get("/events", [this, fail](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lock(stateMutex_);
      if (livePages_ >= kMostLivePages) return fail(res, 503, "too many live pages are open; close one");
      ++livePages_;
    }
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sent = uint64_t{0}](size_t, httplib::DataSink& sink) mutable {
          std::unique_lock lock(stateMutex_);
          stateChanged_.wait_for(lock, kKeepAliveEvery, [&] { return stopping_ || version_ != sent; });
          if (stopping_) {
            lock.unlock();
            sink.done();
            return true;
          }
          // An event, not a comment: the page never sees comments, and it listens for this one.
          std::string message = "event: alive\ndata: still here\n\n";
          if (version_ != sent) {
            sent = version_;
            message = "event: state\ndata: " + stateJson_ + "\n\n";
          }
          lock.unlock();
          return sink.write(message.data(), message.size());
        },
        [this](bool) {
          std::lock_guard lock(stateMutex_);
          --livePages_;
        });
  });
}

int LiveServer::run() {
  if (jobsReady_ < 0) {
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
  token_ = *token;
  // Idle connections wait without a thread (anyone here can open hundreds); the workers serve the
  // live pages' event streams and a few requests beside them.
  WaitingRoomServer server({.workers = kMostLivePages + 4, .mostWaiting = kMostWaiting, .idleFor = kIdleFor});
  routes(server);
  server.set_socket_options(ownPortOnly);
  port_ = options_.port == 0 ? server.bind_to_any_port(options_.bind) : options_.port;
  if (port_ <= 0 || (options_.port != 0 && !server.bind_to_port(options_.bind, options_.port))) {
    const std::string why = whyNotListening(options_.bind, options_.port);
    std::cerr << "orvessa-sim: cannot listen on " << shown(options_.bind) << " port " << options_.port << ": "
              << (why.empty() ? "no reason given" : why) << (options_.port != 0 ? " (--port 0 takes any free port)" : "") << "\n";
    if (signalled >= 0) close(signalled);
    return 2;
  }

  // The device as found, then the home screen's start: the first lines of a saved scenario.
  scenario_.push_back("# orvessa-sim serve: the steps taken in the browser");
  if (host::plist::fileExists(kSettingsSystemPath)) {
    if (std::optional<std::string> line = settingsStep())
      scenario_.push_back(*line);
    else
      scenario_.push_back("# the settings file held values a 'settings' step cannot write: put it in place with 'settings from FILE'");
  }
  runLine("start");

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
  std::cout << "serving the phone at http://" << urlHost(options_.bind) << ":" << port_ << "/?token=" << token_ << "  ("
            << (isWildcard(options_.bind) ? "any address of this machine in place of " + urlHost(options_.bind) + "; " : "")
            << "device " << session_.deviceRoot().string() << "; Ctrl-C ends)" << std::endl;

  for (bool stop = false; !stop;) {
    // Woken by a request, by a post from another process, or by a signal; otherwise twice a
    // second, for a settings file changed without a post.
    pollfd watched[3] = {{jobsReady_, POLLIN, 0}, {signalled, POLLIN, 0}, {internal::notifyWakeFd(), POLLIN, 0}};
    poll(watched, watched[2].fd >= 0 ? 3 : 2, 500);
    if (watched[1].revents & POLLIN) stop = true;
    uint64_t count = 0;
    [[maybe_unused]] ssize_t drained = read(jobsReady_, &count, sizeof count);
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(jobsMutex_);
        if (jobs_.empty()) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
    try {
      serveOutside();
    } catch (const std::exception& error) {
      std::cerr << "orvessa-sim: " << error.what() << "\n";
    }
    publish();
    std::cout.flush();  // the text report, step by step, for whoever watches the terminal
  }

  {
    std::lock_guard lock(stateMutex_);
    stopping_ = true;
  }
  stateChanged_.notify_all();
  // Requests still waiting for the home screen get no answer from it: their waits end now.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(jobsMutex_);
    jobsClosed_ = true;
    dropped.swap(jobs_);
  }
  dropped.clear();
  server.stop();
  http.join();
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  stopSignal = -1;
  if (signalled >= 0) close(signalled);
  return 0;
}

}  // namespace

std::optional<std::string> refuseRequest(std::string_view host, std::optional<std::string_view> origin,
                                         std::string_view bind, int port) {
  if (host.empty()) return "the request names no Host";
  if (auto refused = refuseHostPort(host, bind, port, "Host")) return refused;
  if (!origin) return std::nullopt;
  constexpr std::string_view kScheme = "http://";
  if (!origin->starts_with(kScheme) || origin->size() == kScheme.size())
    return "requests from origin '" + std::string(*origin) + "' are not taken";
  if (auto refused = refuseHostPort(origin->substr(kScheme.size()), bind, port, "origin"))
    return "requests from origin '" + std::string(*origin) + "' are not taken (" + *refused + ")";
  return std::nullopt;
}

std::optional<std::string> scenarioLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    for (unsigned char c : word)
      if (c < 0x20 || c == 0x7F) return std::nullopt;
    if (!line.empty()) line += ' ';
    if (!word.empty() && word.find_first_of(" \"#") == std::string::npos) {
      line += word;
      continue;
    }
    line += '"';
    for (char c : word) {
      if (c == '"' || c == '\\') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line;
}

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
  LiveServer server(session, serveOptions, files ? &*files : nullptr);
  return server.run();
}

}  // namespace sim::cli
