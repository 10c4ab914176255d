// Where `orvessa-sim serve` listens, as it tells it: the address it announces is the one it is
// bound to, and a port it cannot have is refused with the system's reason, never shared.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

struct Served {
  std::string said;
  bool listened = false;  // it printed its address (and was then ended)
  int status = -1;
};

// Runs `orvessa-sim serve ARGS` and reads what it says until it announces its address (it is then
// ended with SIGTERM) or it ends by itself.
Served serve(std::vector<std::string> arguments) {
  Served served;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return served;
  arguments.insert(arguments.begin(), {"orvessa-sim", "--no-colour", "serve"});
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& arg : arguments) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(ORVESSA_SIM_TOOL, argv.data());
    _exit(126);
  }
  ::close(out[1]);
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    served.said.append(buffer, static_cast<size_t>(got));
    const size_t at = served.said.find("serving the phone at ");
    if (!served.listened && at != std::string::npos && served.said.find('\n', at) != std::string::npos) {
      served.listened = true;
      ::kill(child, SIGTERM);
    }
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  served.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return served;
}

// A socket listening on a free loopback port; with `shared`, one that lets others of this user
// listen there too, as a server left with the HTTP library's defaults does.
struct Listener {
  int fd = -1;
  int port = 0;
  explicit Listener(bool shared) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (shared) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(ServeAddress, ABusyPortIsRefusedWithTheReasonAndAHint) {
  for (const bool shared : {false, true}) {
    Listener taken(shared);
    ASSERT_GT(taken.port, 0);
    const Served served = serve({"--port", std::to_string(taken.port)});
    EXPECT_FALSE(served.listened) << "shared=" << shared << ": the port is another server's\n" << served.said;
    EXPECT_EQ(served.status, 2) << served.said;
    EXPECT_NE(served.said.find("cannot listen on 127.0.0.1 port " + std::to_string(taken.port) +
                               ": Address already in use (--port 0 takes any free port)"),
              std::string::npos)
        << served.said;
  }
}

TEST(ServeAddress, AnnouncesTheAddressItListensOn) {
  const std::pair<const char*, const char*> cases[] = {
      {"0.0.0.0", R"(serving the phone at http://0\.0\.0\.0:(\d+)/\?token=[0-9a-f]{64}  \(any address of this machine in place of 0\.0\.0\.0; )"},
      {"127.0.0.1", R"(serving the phone at http://127\.0\.0\.1:(\d+)/\?token=[0-9a-f]{64}  \(device )"},
  };
  for (const auto& [bind, announced] : cases) {
    const Served served = serve({"--bind", bind, "--port", "0"});
    ASSERT_TRUE(served.listened) << served.said;
    std::smatch found;
    EXPECT_TRUE(std::regex_search(served.said, found, std::regex(announced))) << served.said;
    EXPECT_EQ(served.status, 0) << "ended by SIGTERM, as by Ctrl-C";
  }
}

}  // namespace
