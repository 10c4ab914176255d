// Advisory write locks between the processes of a device: flock on a file beside the one written.
// flock belongs to the open file, so the lock ends when its holder closes it or dies, killed or not.
#include "host/file_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sim/platform/plist_files.h"
#include "sim/platform/sim.h"

namespace host::files {
namespace {

// A stopped holder must not freeze the home screen for ever; a live one holds it for milliseconds.
constexpr auto kLongestWait = std::chrono::seconds(5);

struct Held {
  std::string path;  // the lock file on this machine
  int fd = -1;
  int depth = 0;
};

std::vector<Held>& heldLocks() {
  static std::vector<Held> held;
  return held;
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
  const std::filesystem::path inside = std::filesystem::path("/" + std::string(path)).lexically_normal();
  const std::string name = inside.filename().string() + ".lock";
  if (inside.filename().empty()) return -1;
  const int dirFd = sim::internal::openFolderInsideRoot(inside.relative_path().parent_path().string());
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

bool lockWithin(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  auto pause = std::chrono::microseconds(50);
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    // Short pauses: a waiter that sleeps long loses its turn to writers that come back at once.
    pause = std::min(pause * 2, std::chrono::microseconds(1000));
  }
}

}  // namespace

namespace {

// The process's entry for the lock file `real`, taken with `fd`: -1 when `fd` could not be locked.
int enter(const std::string& real, int fd, bool wait) {
  if (!(wait ? lockWithin(fd) : ::flock(fd, LOCK_EX | LOCK_NB) == 0)) {
    ::close(fd);
    return -1;
  }
  std::vector<Held>& held = heldLocks();
  size_t free = 0;
  while (free < held.size() && held[free].depth > 0) ++free;
  if (free == held.size()) held.emplace_back();
  held[free] = Held{real, fd, 1};
  return static_cast<int>(free);
}

}  // namespace

WriteLock::WriteLock(std::string_view path) : path_(path) {
  if (!sim::attached()) return;
  const std::string real = (sim::resolve(path).string()) + ".lock";
  std::vector<Held>& held = heldLocks();
  for (size_t i = 0; i < held.size(); ++i) {
    if (held[i].depth > 0 && held[i].path == real) {
      ++held[i].depth;
      slot_ = static_cast<int>(i);
      return;
    }
  }
  const int fd = openLockFile(path);
  if (fd >= 0) slot_ = enter(real, fd, true);
}

bool WriteLock::tryNow() {
  if (held()) return true;
  if (!sim::attached()) return false;
  const int fd = openLockFile(path_);
  if (fd >= 0) slot_ = enter(sim::resolve(path_).string() + ".lock", fd, false);
  return held();
}

WriteLock::~WriteLock() {
  if (slot_ < 0) return;
  std::vector<Held>& held = heldLocks();
  // A fork in between has already let go of everything in the child.
  if (static_cast<size_t>(slot_) >= held.size() || held[slot_].depth == 0) return;
  if (--held[slot_].depth == 0) {
    ::close(held[slot_].fd);  // ends the lock
    held[slot_] = Held{};
  }
}

}  // namespace host::files
