// The live server is its owner's alone: nobody without the secret it printed at start reads the
// phone or runs a step, whatever origin they claim; a step from the page reads files only below the
// folder the owner named; idle connections cannot keep the owner's requests waiting; and the
// device's files are not readable by other users. Each test runs the real `orvessa-sim serve`.
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim/language/names.h"
#include "sim/language/script.h"
#include "tests/child_process.h"
#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempFolder;

// `orvessa-sim serve` in a process of its own, ended (SIGTERM, then waited for) when the object
// goes, whatever the test did. Everything it prints is kept.
class ServerProcess {
 public:
  ServerProcess(const fs::path& device, std::vector<std::string> extra = {}) : process_(arguments(device, extra)) {
    // The address it prints once it listens, with its secret.
    const std::regex address(R"(serving the phone at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+) )");
    std::smatch found;
    process_.waitUntil([&](const std::string& said) {
      found_ = said;  // the match points into what it searched
      return std::regex_search(found_, found, address);
    });
    if (!found.empty()) {
      port_ = std::stoi(found[1]);
      token_ = found[2];
    }
  }

  // Ends it with SIGTERM; its exit status.
  int stop() {
    process_.terminate();
    return process_.exitStatus();
  }

  bool listening() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string said() { return process_.said(); }

  // A client of this server, with the headers a page of its own sends.
  httplib::Client client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60, 0);
    return client;
  }
  httplib::Headers own() const {
    return {{"Host", "127.0.0.1:" + std::to_string(port_)}, {"X-Orvessa-Token", token_}};
  }
  // Runs one step with the secret; the status and the reply.
  std::pair<int, std::string> step(const std::string& line) const {
    httplib::Client c = client();
    auto reply = c.Post("/step", own(), httplib::Params{{"line", line}});
    if (!reply) return {0, "no answer"};
    return {reply->status, reply->body};
  }
  std::string state() const {
    httplib::Client c = client();
    auto reply = c.Get("/state", own());
    return reply && reply->status == 200 ? reply->body : std::string();
  }

 private:
  static std::vector<std::string> arguments(const fs::path& device, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {ORVESSA_SIM_TOOL, "--no-colour", "serve", "--device", device.string(), "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  testing_support::ChildProcess process_;
  std::string found_;
  int port_ = 0;
  std::string token_;
};

fs::path settingsFileOf(const fs::path& device) {
  return device / fs::path(std::string(sim::cli::kSettingsSystemPath)).relative_path();
}

size_t count(const std::string& text, const std::string& what) {
  size_t found = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

TEST(LiveServerOwner, EveryRequestNeedsTheSecretWhateverItsOrigin) {
  TempFolder folder;
  ServerProcess server(folder.path() / "phone");
  ASSERT_TRUE(server.listening()) << server.said();
  const std::string port = std::to_string(server.port());
  const std::string ownOrigin = "http://127.0.0.1:" + port;
  const std::string right = server.token();
  const std::string wrong = std::string(right.size(), right[0] == '0' ? '1' : '0');
  const std::string steps = R"("steps":[)";
  const std::string stepEntry = R"({"line":)";
  const std::string before = server.state();
  ASSERT_FALSE(before.empty());

  struct Case {
    const char* what;
    std::string query;       // appended to the path
    std::string header;      // X-Orvessa-Token; empty: none
    std::string cookie;
    std::string origin;      // empty: none
    int status;
  };
  const std::vector<Case> cases = {
      {"no secret", "", "", "", "", 401},
      {"no secret, from its own page's origin", "", "", "", ownOrigin, 401},
      {"no secret, from another site", "", "", "", "http://evil.example", 403},
      {"a wrong secret in the address", "?token=" + wrong, "", "", ownOrigin, 403},
      {"a wrong secret in the header", "", wrong, "", ownOrigin, 403},
      {"a prefix of the secret", "?token=" + right.substr(0, 8), "", "", "", 403},
      // A browser sends a cookie to every port of the host: one carries nothing here.
      {"the secret in a cookie", "", "", "orvessa-token-" + port + "=" + right, ownOrigin, 401},
      {"the secret, from another site", "?token=" + right, "", "", "http://evil.example", 403},
      {"the secret in the address", "?token=" + right, "", "", "", 200},
      {"the secret in the header, from its own page", "", right, "", ownOrigin, 200},
  };
  for (const Case& c : cases) {
    httplib::Headers headers = {{"Host", "127.0.0.1:" + port}};
    if (!c.header.empty()) headers.emplace("X-Orvessa-Token", c.header);
    if (!c.cookie.empty()) headers.emplace("Cookie", c.cookie);
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    httplib::Client client = server.client();
    auto state = client.Get(("/state" + c.query).c_str(), headers);
    ASSERT_TRUE(state) << c.what;
    EXPECT_EQ(state->status, c.status) << c.what << ": " << state->body;
    EXPECT_EQ(state->status == 200, state->body.find(steps) != std::string::npos) << c.what << ": " << state->body;
    auto scenario = client.Get(("/scenario" + c.query).c_str(), headers);
    ASSERT_TRUE(scenario) << c.what;
    EXPECT_EQ(scenario->status, c.status) << c.what;
    auto step = client.Post(("/step" + c.query).c_str(), headers, httplib::Params{{"line", "say hello"}});
    ASSERT_TRUE(step) << c.what;
    EXPECT_EQ(step->status, c.status) << c.what << ": " << step->body;
    // The event stream: refused at once, or its first event with the secret.
    int eventsStatus = 0;
    std::string first;
    client.Get(
        ("/events" + c.query).c_str(), headers,
        [&](const httplib::Response& response) {
          eventsStatus = response.status;
          return true;
        },
        [&](const char* data, size_t length) {
          first.append(data, length);
          return eventsStatus != 200;  // of a stream, one chunk is enough
        });
    EXPECT_EQ(eventsStatus, c.status) << c.what << ": " << first;
    if (c.status == 200) {
      EXPECT_TRUE(first.starts_with("event: state")) << c.what << ": " << first;
    }
  }
  // The page: served with the secret in the address, and no cookie set.
  httplib::Client client = server.client();
  auto page = client.Get(("/?token=" + right).c_str(), {{"Host", "127.0.0.1:" + port}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_FALSE(page->has_header("Set-Cookie"));
  auto without = client.Get("/", {{"Host", "127.0.0.1:" + port}});
  ASSERT_TRUE(without);
  EXPECT_EQ(without->status, 401);
  EXPECT_EQ(without->body.find("\"steps\""), std::string::npos) << without->body;

  // Only the steps sent with the secret ran, and the secret was printed once: in the address.
  EXPECT_EQ(count(server.state(), stepEntry), count(before, stepEntry) + 2);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_EQ(count(server.said(), right), 1u) << server.said();
}

// A folder the owner names with --files, and a file beside it that no step from the page may
// reach: through '..', an absolute path, or a link.
class FilesFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = folder_.path() / "files";
    fs::create_directories(files_ / "sub");
    std::ofstream(folder_.path() / "private.plist")
        << testing_support::xmlPlist("<key>ownerOnlySecret</key><true/><key>hideNC</key><true/>");
    fs::permissions(folder_.path() / "private.plist", fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(files_ / "quiet.plist") << testing_support::xmlPlist("<key>isOrvessaActive</key><true/>");
    fs::create_symlink(folder_.path() / "private.plist", files_ / "link.plist");
    fs::create_directory_symlink(folder_.path(), files_ / "up");
    ::mkfifo((files_ / "fifo").c_str(), 0600);
    fs::create_directories(files_ / "a-folder");
    fs::create_symlink(folder_.path() / "private.plist", files_ / "a-folder" / "inside-link");
  }
  TempFolder folder_;
  fs::path files_;
};

TEST_F(FilesFolderTest, StepsFromThePageReadOnlyInsideTheNamedFolder) {
  ServerProcess server(folder_.path() / "phone", {"--files", files_.string()});
  ASSERT_TRUE(server.listening()) << server.said();
  struct Case {
    std::string path;
    const char* result;   // passed, or refused: the step was read and not run
    const char* message;  // part of the refusal
  };
  const std::vector<Case> cases = {
      {"../private.plist", "refused", "'..' leaves"},
      {"sub/../../private.plist", "refused", "'..' leaves"},
      {(folder_.path() / "private.plist").string(), "refused", "relative to it"},
      {(files_ / "quiet.plist").string(), "refused", "relative to it"},
      {"link.plist", "refused", "links are not followed"},
      {"up/private.plist", "refused", "links are not followed"},
      {"fifo", "refused", "neither a file nor a folder"},
      {"missing.plist", "refused", "No such file"},
      {"quiet.plist", "passed", nullptr},
      {"./sub/../quiet.plist", "refused", "'..' leaves"},
      {"a-folder", "passed", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Whatever was there before, so that a refusal shows as the file left alone.
    ASSERT_EQ(server.step("settings hideLS=true").first, 200);
    const auto [status, reply] = server.step("settings from \"" + c.path + "\"");
    EXPECT_EQ(status, 200) << reply;
    EXPECT_NE(reply.find(std::string("\"result\":\"") + c.result + "\""), std::string::npos) << reply;
    if (c.message) {
      EXPECT_NE(reply.find(c.message), std::string::npos) << reply;
    }
    const std::string state = server.state();
    EXPECT_EQ(state.find("ownerOnlySecret"), std::string::npos) << state;
    if (c.path == "quiet.plist") {
      EXPECT_NE(state.find(R"("isOrvessaActive":"true")"), std::string::npos) << state;
    }
  }
  // The folder went in place with its link copied as a link: nothing outside was read into it.
  const fs::path copied = settingsFileOf(folder_.path() / "phone") / "inside-link";
  EXPECT_TRUE(fs::is_symlink(copied)) << copied;
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(FilesFolderTest, WithoutANamedFolderThePageReadsNoFileButScenariosStillDo) {
  {
    ServerProcess server(folder_.path() / "phone");
    ASSERT_TRUE(server.listening()) << server.said();
    const auto [status, reply] = server.step("settings from " + (files_ / "quiet.plist").string());
    EXPECT_EQ(status, 200);
    EXPECT_NE(reply.find("\"result\":\"refused\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("--files DIR"), std::string::npos) << reply;
    EXPECT_EQ(server.state().find(R"("isOrvessaActive":"true")"), std::string::npos);
  }
  // The owner's own scenario reads where it likes, beside it included.
  std::ofstream(files_ / "own.scn") << "settings from ../private.plist\nexpect file hideNC true\n";
  const testing_support::ToolRun run =
      testing_support::runCommand(testing_support::quoted(ORVESSA_SIM_TOOL) + " --quiet run " + testing_support::quoted(files_ / "own.scn") + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
}

// Hundreds of connections that send nothing (anyone on the machine may open them) hold no thread:
// a request is answered while they are all still open. Before, each held a server thread for
// seconds in turn, and a request waited half a minute behind two hundred.
TEST(LiveServerOwner, IdleConnectionsDoNotKeepARequestWaiting) {
  TempFolder folder;
  ServerProcess server(folder.path() / "phone");
  ASSERT_TRUE(server.listening()) << server.said();
  std::vector<int> idle;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 200; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
  }
  // A deadline far beyond the moment it takes, and short of the half minute it took before.
  httplib::Client client("127.0.0.1", server.port());
  client.set_connection_timeout(20, 0);
  client.set_read_timeout(20, 0);
  auto state = client.Get("/state", server.own());
  ASSERT_TRUE(state) << "no answer while 200 connections were idle";
  EXPECT_EQ(state->status, 200);
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(server.stop(), 0);
}

// Requests that trickle in a byte at a time, each byte in time for the read timeout, keep a
// worker only for a short while: a request from the owner is answered while they go on.
TEST(LiveServerOwner, TricklingRequestsDoNotKeepARequestWaiting) {
  TempFolder folder;
  ServerProcess server(folder.path() / "phone");
  ASSERT_TRUE(server.listening()) << server.said();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> slow;
  for (int i = 0; i < 16; ++i) {  // more than the server has workers
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
  }
  // A byte a second on each (the server's read timeout is longer), until the test is done.
  std::jthread trickle([&slow](std::stop_token done) {
    const std::string request = "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(200, 'x');
    std::mutex mutex;
    std::condition_variable_any tick;
    for (size_t at = 0; at < request.size() && !done.stop_requested(); ++at) {
      for (int fd : slow) ::send(fd, &request[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::unique_lock lock(mutex);
      tick.wait_for(lock, done, 1s, [] { return false; });
    }
  });
  httplib::Client client("127.0.0.1", server.port());
  client.set_connection_timeout(20, 0);
  client.set_read_timeout(20, 0);
  auto state = client.Get("/state", server.own());
  ASSERT_TRUE(state) << "no answer while 16 requests trickled in";
  EXPECT_EQ(state->status, 200);
  trickle.request_stop();
  trickle.join();
  for (int fd : slow) ::close(fd);
  EXPECT_EQ(server.stop(), 0);
}

// The live page's route takes and refuses settings as a scenario does: a key of one's own is
// kept, a misspelt value is refused with the nearest before it runs, and the explicit string
// stores the odd text; the settings panel's words go the same way.
TEST(LiveServerSettings, TheRouteAppliesTheSettingsVocabulary) {
  TempFolder folder;
  ServerProcess server(folder.path() / "phone");
  ASSERT_TRUE(server.listening()) << server.said();
  // Every reply is 200: a refused line says so in its result.
  struct Case {
    const char* line;
    const char* result;
    const char* reply;  // a part of the reply
  };
  const Case cases[] = {
      {"settings keepMe=true", "passed", "\"result\":\"passed\""},
      {"expect file keepMe true", "passed", "\"result\":\"passed\""},
      {"settings hideLS=ture", "refused", "(did you mean 'true'?)"},
      {"pane set hideLS ture", "refused", "(did you mean 'true'?)"},
      {"expect file keepMe true", "passed", "\"result\":\"passed\""},  // the refused lines changed nothing
      {"settings hideLS=-string:ture", "passed", "\"result\":\"passed\""},
      {"expect file hideLS ture", "passed", "\"result\":\"passed\""},
      {"pane set keepMe -string:yes", "passed", "\"result\":\"passed\""},
      {"expect file keepMe yes", "passed", "\"result\":\"passed\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto [status, reply] = server.step(c.line);
    EXPECT_EQ(status, 200) << reply;
    EXPECT_NE(reply.find(std::string("\"result\":\"") + c.result + "\""), std::string::npos) << reply;
    EXPECT_NE(reply.find(c.reply), std::string::npos) << reply;
  }
  // The settings panel sends words: its position box with a word in it.
  httplib::Client client = server.client();
  auto panel = client.Post("/step", server.own(),
                           httplib::Params{{"word", "pane"}, {"word", "set"}, {"word", "positionType"}, {"word", "left"}});
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->status, 200);
  EXPECT_NE(panel->body.find("\"result\":\"refused\""), std::string::npos) << panel->body;
  EXPECT_NE(panel->body.find("(did you mean '1'? 1 is left)"), std::string::npos) << panel->body;
}

// A saved scenario starts with the settings file as the server found it: values that a plain
// KEY=VALUE would type otherwise, or that the vocabulary would refuse, are written with their type,
// so the saved line parses and writes the same file again.
TEST(LiveServerSettings, TheSavedSettingsLineKeepsOddValuesTyped) {
  TempFolder folder;
  const fs::path device = folder.path() / "phone";
  const std::string prefs = "'" + (fs::path(ORVESSA_SIM_TOOL).parent_path() / "orvessa-prefs").string() + "' --device '" +
                            device.string() + "' ";
  ASSERT_EQ(testing_support::runCommand("'" + std::string(ORVESSA_SIM_TOOL) + "' device create '" + device.string() + "' 2>&1").status, 0);
  for (const char* set : {"set hideLS -string ture", "set positionType -bool true", "set keepMe -string 1", "set noIcon -int 2",
                          "set mine -string -string:x"})
    ASSERT_EQ(testing_support::runCommand(prefs + set + " 2>&1").status, 0) << set;
  ServerProcess server(device);
  ASSERT_TRUE(server.listening()) << server.said();
  httplib::Client client = server.client();
  auto saved = client.Get("/scenario", server.own());
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->body.find("\nsettings hideLS=-string:ture positionType=-bool:true keepMe=-string:1 noIcon=-int:2 "
                             "mine=-string:-string:x\n"),
            std::string::npos)
      << saved->body;
  const sim::cli::Script script = sim::cli::parseScript(saved->body, "live.scn");
  EXPECT_TRUE(script.ok()) << script.errors.front().message;
}

// The settings file the page's steps write, and the device folder made for it, are the owner's
// alone: another user cannot read them even where the folders on the way are open to all.
TEST(LiveServerOwner, AnotherUserCannotReadTheDevicesSettingsFile) {
  TempFolder folder;
  const fs::path device = folder.path() / "phone";
  ServerProcess server(device);
  ASSERT_TRUE(server.listening()) << server.said();
  ASSERT_EQ(server.step("settings isOrvessaActive=true").first, 200);
  ASSERT_EQ(server.step("pane set hideLS true").first, 200);  // written again by the settings pane's tool
  const fs::path settings = settingsFileOf(device);
  EXPECT_EQ(fs::status(settings).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(device).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(settings.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  if (::geteuid() != 0) GTEST_SKIP() << "another user's view needs root (setuid)";

  // Open every folder on the way to all, as a careless shared machine would: the file's own mode
  // is all that is left to keep another user out.
  for (fs::path p = settings.parent_path(); p != folder.path().parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(125);
    const int fd = ::open(settings.c_str(), O_RDONLY | O_CLOEXEC);
    _exit(fd >= 0 ? 1 : errno == EACCES ? 0 : 2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: read it; 2: another error; 125: could not become another user";
}

}  // namespace
