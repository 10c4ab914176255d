/*
 * Builds the host part of the server's printed address and, when listening fails, asks the system
 * why by resolving the address and binding a throwaway socket to each result. The probe sets
 * ownPortOnly's option first, so it is refused for the same reasons a server socket with that
 * option would be.
 */
#include "sim/programs/listen_address.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim::cli {

std::string urlHost(const std::string& bind) { return bind.find(':') != std::string::npos ? "[" + bind + "]" : bind; }

std::string whyNotListening(const std::string& bind, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int failed = ::getaddrinfo(bind.empty() ? nullptr : bind.c_str(), service.c_str(), &hints, &found))
    return ::gai_strerror(failed);
  std::string reason;
  // Each failure overwrites `reason`. The first address that binds clears it and stops the loop,
  // so the answer is empty whenever any result can be bound.
  for (const addrinfo* at = found; at; at = at->ai_next) {
    const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      reason = std::strerror(errno);
      continue;
    }
    ownPortOnly(fd);
    const bool bound = ::bind(fd, at->ai_addr, at->ai_addrlen) == 0;
    if (!bound) reason = std::strerror(errno);
    ::close(fd);
    if (bound) {
      reason.clear();
      break;
    }
  }
  ::freeaddrinfo(found);
  return reason;
}

void ownPortOnly(int socket) {
  const int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace sim::cli
