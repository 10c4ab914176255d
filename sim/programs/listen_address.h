// Where the live server listens, as it says so: the address it announces and, when it cannot
// listen, why not.
#pragma once

#include <string>

namespace sim::cli {

// The host part of the server's address as a URL writes it: the address it is bound to, an IPv6
// one in brackets ("0.0.0.0", "[::]", "127.0.0.1", "[::1]").
std::string urlHost(const std::string& bind);

// Why a listening socket cannot have `bind` port `port`, in the system's words ("Address already in
// use"), found by trying it once more; empty when it can after all.
std::string whyNotListening(const std::string& bind, int port);

// Socket options for a server socket: an address may be taken again at once after a restart, but
// never shared with a server already listening there (which the HTTP library's default allows,
// for sockets of the same user).
void ownPortOnly(int socket);

}  // namespace sim::cli
