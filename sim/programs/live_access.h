// Who may ask the live server: a request names this server (its Host, and its Origin when it has
// one) and carries the secret printed at start. Each rule is a plain function, read and tested
// apart from the routes that apply them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sim::cli {

// The header that carries the secret on the page's requests (the printed address and the event
// stream carry it in ?token= instead).
inline constexpr const char* kTokenHeader = "X-Orvessa-Token";

// Whether `bind` listens on every address of the machine.
bool isWildcard(std::string_view bind);

// Why a request must be refused, or nothing when it may be served. The Host header must name
// this server by a loopback name or address, or by the address it is bound to (a name that
// merely resolves here is how DNS rebinding gets in); an Origin header, when present, must be
// this server's own. `bind` and `port` are where the server listens.
std::optional<std::string> refuseRequest(std::string_view host, std::optional<std::string_view> origin,
                                         std::string_view bind, int port);

// `size` random bytes from the kernel, as hex; nothing when it has none to give.
std::optional<std::string> randomHex(size_t size);

// Whether `given` is the secret, in a time that tells nothing about how much of it matched.
bool isSecret(std::string_view given, std::string_view secret);

// The status a request is refused with: 401 when it carries no secret, 403 when another; 0 when it
// carries the secret.
int secretRefusal(const std::optional<std::string>& given, std::string_view secret);

}  // namespace sim::cli
