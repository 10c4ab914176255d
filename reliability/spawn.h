// Child processes for the stress runs: each runs one body and exits with its status, never
// returning into the caller's code (an exception counts as failure).
#pragma once

#include <sys/types.h>
#include <unistd.h>

namespace orvessa::reliability {

template <typename Body>
pid_t spawn(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = body();
    } catch (...) {
    }
    _exit(status);
  }
  return pid;
}

}  // namespace orvessa::reliability
