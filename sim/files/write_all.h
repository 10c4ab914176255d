// Writing a whole buffer to a descriptor, as the tools' file writers do.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace sim::cli {

// Every byte of `bytes` to `fd`, through short writes and interruptions. False (errno set) when a
// write fails or writes nothing.
inline bool writeAll(int fd, std::string_view bytes) {
  for (size_t written = 0; written < bytes.size();) {
    const ssize_t got = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    written += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace sim::cli
