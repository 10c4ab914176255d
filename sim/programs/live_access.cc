/*
 * Decides whether a request may reach the live server. refuseRequest checks the Host header, and
 * the Origin when present, against the bind address and port through refuseHostPort. secretRefusal
 * then compares the carried secret with the printed one through isSecret. randomHex draws kernel
 * random bytes as hex. None of these functions keeps state between calls.
 */
#include "sim/programs/live_access.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <vector>

namespace sim::cli {
namespace {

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
  // A bracketed IPv6 host keeps its brackets in `name`. So "[::1]:8080" gives name "[::1]" and
  // rest ":8080", and anything after ']' must start with ':'.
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
  // A missing port counts as 80, so a bare "localhost" passes only when the server listens on port
  // 80.
  int named = 80;
  if (!rest.empty()) {
    std::string_view digits = rest.substr(1);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), named);
    // The port must be only digits after a single colon. "host:" and "host:80x" are malformed, and
    // a number too large for int makes from_chars fail.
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

}  // namespace

bool isWildcard(std::string_view bind) { return bind.empty() || bind == "0.0.0.0" || bind == "::"; }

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

std::optional<std::string> randomHex(size_t size) {
  std::vector<unsigned char> bytes(size);
  // getrandom may fill fewer bytes than asked, so it is called again until all are filled. An
  // EINTR retries; any other failure, or a zero return, gives nothing.
  for (size_t got = 0; got < size;) {
    const ssize_t now = getrandom(bytes.data() + got, size - got, 0);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) return std::nullopt;
    got += static_cast<size_t>(now);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Each byte becomes two lowercase digits, high nibble first: 0xA7 gives "a7". So 16 bytes give
  // 32 characters, and size 0 gives an empty string rather than nothing.
  for (unsigned char byte : bytes) hex += {kDigits[byte >> 4], kDigits[byte & 15]};
  return hex;
}

bool isSecret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) return false;  // the length is no secret: it is printed
  volatile unsigned char differs = 0;                // every byte looked at, whatever came before
  for (size_t i = 0; i < secret.size(); ++i) differs = differs | (given[i] ^ secret[i]);
  return differs == 0;
}

int secretRefusal(const std::optional<std::string>& given, std::string_view secret) {
  if (!given) return 401;
  return isSecret(*given, secret) ? 0 : 403;
}

}  // namespace sim::cli
