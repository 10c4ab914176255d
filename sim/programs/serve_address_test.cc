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

#include "tests/child_process.h"

namespace {

struct Served {
  std::string said;
  bool listened = false;  // it printed its address (and was then ended)
  int status = -1;
};

// Runs `orvessa-sim serve ARGS` and reads what it says until it announces its address (it is then
// ended with SIGTERM) or it ends by itself.
Served serve(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {ORVESSA_SIM_TOOL, "--no-colour", "serve"});
  testing_support::ChildProcess server(arguments);
  Served served;
  served.listened = server.waitUntil([](const std::string& said) {
    const size_t at = said.find("serving the phone at ");
    return at != std::string::npos && said.find('\n', at) != std::string::npos;
  });
  if (served.listened) server.terminate();
  served.status = server.exitStatus();
  served.said = server.said();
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
