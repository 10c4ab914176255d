// Advisory write locks between the processes of a device: flock on a file beside the one written.
// flock belongs to the open file, so the lock ends when its holder closes it or dies, killed or not.
#include "host/file_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim/platform/files/lock_waits.h"
#include "sim/platform/plist/plist_files.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/turn.h"

namespace host::files {
namespace {

using Clock = std::chrono::steady_clock;

// The home screen's process, whose writers share a budget per turn rather than wait each.
constexpr std::string_view kHomeScreenProcess = "SpringBoard";

struct Held {
  std::string path;  // the lock file on this machine
  int fd = -1;
  int depth = 0;
};

std::vector<Held>& heldLocks() {
  static std::vector<Held> held;
  return held;
}

using sim::internal::Patience;
using sim::internal::patience;

sim::LockWaits& tally() {
  static sim::LockWaits waits;
  return waits;
}

struct Interleaved {
  std::function<void(std::string_view)> writer;
  bool running = false;
};

Interleaved& interleaved() {
  static Interleaved state;
  return state;
}

// A forked child shares its parent's open lock files, and with them the locks: it lets go of its
// copies so that the parent's lock ends when the parent lets go, and takes its own when it needs one.
void forgetInChild() {
  for (Held& held : heldLocks()) {
    if (held.fd >= 0) ::close(held.fd);
    held = Held{};
  }
}
[[maybe_unused]] const int forgetsAtFork = ::pthread_atfork(nullptr, nullptr, &forgetInChild);

// The lock file, made if need be, in the file's own folder reached without following links.
int openLockFile(std::string_view path) {
  std::string folder, file;
  if (!sim::internal::splitInside(path, folder, file)) return -1;
  const std::string name = file + ".lock";
  const int dirFd = sim::internal::openFolderInsideRoot(folder);
  if (dirFd < 0) return -1;
  const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  ::close(dirFd);
  struct stat info {};
  if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool isHomeScreen() { return sim::processName() == kHomeScreenProcess; }

// How long the lock being taken now may wait: the home screen's turn shares its budget (a lock
// outside any turn is a turn of its own); any other process waits the longest wait for each.
Clock::duration allowedWait() {
  if (!isHomeScreen()) return kLongestLockWait;
  if (patience().turns == 0) return kHomeScreenLockBudget;
  return std::max(patience().budgetLeft, Clock::duration::zero());
}

// What a wait took from the turn's budget; a wait that ran out leaves nothing for the turn's
// later locks, which then only try.
void spend(Clock::duration took, bool ranOut) {
  if (!isHomeScreen() || patience().turns == 0) return;
  patience().budgetLeft = ranOut ? Clock::duration::zero() : std::max(patience().budgetLeft - took, Clock::duration::zero());
}

enum class Taking { Taken, Failed, RanOut, NotWaited };

Taking lockWithin(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Taking::Taken;
  if (errno != EWOULDBLOCK && errno != EINTR) return Taking::Failed;
  const Clock::duration allowed = allowedWait();
  if (allowed <= Clock::duration::zero()) {
    ++tally().notWaited;
    return Taking::NotWaited;
  }
  ++tally().waited;
  const auto start = Clock::now();
  const auto deadline = start + allowed;
  auto pause = std::chrono::microseconds(50);
  while (true) {
    const auto now = Clock::now();
    if (now >= deadline) {
      ++tally().timedOut;
      spend(now - start, true);
      return Taking::RanOut;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    // Short pauses: a waiter that sleeps long loses its turn to writers that come back at once.
    pause = std::min(pause * 2, std::chrono::microseconds(1000));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      spend(Clock::now() - start, false);
      return Taking::Taken;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return Taking::Failed;
  }
}

// The process's entry for the lock file `real`, now locked with `fd`.
int enter(const std::string& real, int fd) {
  std::vector<Held>& held = heldLocks();
  size_t free = 0;
  while (free < held.size() && held[free].depth > 0) ++free;
  if (free == held.size()) held.emplace_back();
  held[free] = Held{real, fd, 1};
  return static_cast<int>(free);
}

std::string lockFileOf(std::string_view path) { return sim::resolve(path).string() + ".lock"; }

}  // namespace

int rewriteAttempts() { return isHomeScreen() ? kHomeScreenRewriteAttempts : kRewriteAttempts; }

WriteLock::WriteLock(std::string_view path) : path_(path) {
  if (!sim::attached()) return;
  const std::string real = lockFileOf(path);
  std::vector<Held>& held = heldLocks();
  for (size_t i = 0; i < held.size(); ++i) {
    if (held[i].depth > 0 && held[i].path == real) {
      ++held[i].depth;
      slot_ = static_cast<int>(i);
      return;
    }
  }
  const int fd = openLockFile(path);
  noFile_ = fd < 0;
  if (fd < 0) return;
  const Taking taking = lockWithin(fd);
  if (taking == Taking::Taken) {
    slot_ = enter(real, fd);
    return;
  }
  ::close(fd);
  gaveUp_ = taking == Taking::RanOut || taking == Taking::NotWaited;
}

bool WriteLock::tryNow() {
  Interleaved& other = interleaved();
  if (other.writer && !other.running && sim::attached()) {
    other.running = true;
    other.writer(path_);
    other.running = false;
  }
  if (held()) return true;
  if (!sim::attached()) return false;
  const int fd = openLockFile(path_);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  slot_ = enter(lockFileOf(path_), fd);
  return true;
}

WriteLock::~WriteLock() {
  if (slot_ < 0) {
    if (gaveUp_) ++tally().wentWithout;
    if (noFile_) ++tally().noLockFile;
    if (gaveUp_ || noFile_) tally().lastLock = lockFileOf(path_);
    return;
  }
  std::vector<Held>& held = heldLocks();
  // A fork in between has already let go of everything in the child.
  if (static_cast<size_t>(slot_) >= held.size() || held[slot_].depth == 0) return;
  if (--held[slot_].depth == 0) {
    ::close(held[slot_].fd);  // ends the lock
    held[slot_] = Held{};
  }
}

}  // namespace host::files

namespace sim {

LockWaits lockWaits() { return host::files::tally(); }

void interleaveWriter(std::function<void(std::string_view systemPath)> writer) {
  host::files::interleaved().writer = std::move(writer);
}

void internal::resetLockWaits() {
  host::files::tally() = LockWaits{};
  host::files::interleaved().writer = nullptr;
}

}  // namespace sim
