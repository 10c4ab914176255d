// What the tools keep beside a device: the lock of the simulator running its home screen, their
// own small files in .sim, and property lists read from this machine behind the platform's guards.
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "sim/platform/files/device_lock.h"
#include "sim/platform/files/device_state_files.h"
#include "sim/platform/plist/plist_files.h"
#include "sim/platform/process/private_folder.h"

namespace fs = std::filesystem;

namespace sim {
namespace {

constexpr const char* kLockName = "home-screen.lock";

// The device's .sim, opened and checked as every platform folder is; -1 when there is no device
// folder at all (nothing to lock, nothing kept).
int openPlatformFolder(const fs::path& root, internal::PrivateFolder how) {
  const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return -1;
  try {
    const int fd = internal::openPrivateFolder(rootFd, root, std::string(internal::platformFolderName()), how);
    ::close(rootFd);
    return fd;
  } catch (...) {
    ::close(rootFd);
    throw;
  }
}

long readHolder(int fd) {
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  long pid = 0;
  if (got > 0) std::from_chars(text, text + got, pid);
  return pid;
}

// The lock file below `platformFd`: made when absent, never through a link, a plain file of ours.
int openLockFile(int platformFd, const fs::path& root) {
  const int fd = ::openat(platformFd, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  const std::string shown = (root / ".sim" / kLockName).string();
  if (fd < 0) throw std::runtime_error("cannot open " + shown + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    throw std::runtime_error("refusing device " + root.string() + ": " + shown + " is not a plain file of yours");
  }
  return fd;
}

}  // namespace

DeviceLock::DeviceLock(const fs::path& root) {
  const int platformFd = openPlatformFolder(root, internal::PrivateFolder::Open);
  if (platformFd < 0) throw std::runtime_error("no simulated device at " + root.string() + " (no such folder)");
  int fd = -1;
  try {
    fd = openLockFile(platformFd, root);
  } catch (...) {
    ::close(platformFd);
    throw;
  }
  ::close(platformFd);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
      // The pid only names the holder in a refusal; the lock holds without it.
    }
    fd_ = fd;
    return;
  }
  // The holder writes its pid right after taking the lock: give it a moment to appear.
  for (int tries = 0; tries < 50 && holder_ == 0; ++tries) {
    holder_ = readHolder(fd);
    if (holder_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::close(fd);
}

DeviceLock::~DeviceLock() {
  if (fd_ < 0) return;
  // Emptied before it is released, so that a stale pid never names a process that is gone.
  if (::ftruncate(fd_, 0) != 0) {
  }
  ::close(fd_);
}

long deviceLockHolder(const fs::path& root) {
  int platformFd = -1;
  try {
    platformFd = openPlatformFolder(root, internal::PrivateFolder::Check);
  } catch (...) {
    return 0;
  }
  if (platformFd < 0) return 0;
  const int fd = ::openat(platformFd, kLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  ::close(platformFd);
  if (fd < 0) return 0;
  long holder = 0;
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
  } else {
    for (int tries = 0; tries < 50 && holder == 0; ++tries) {
      holder = readHolder(fd);
      if (holder == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (holder == 0) holder = -1;  // held, by a process that has not said which
  }
  ::close(fd);
  return holder;
}

std::optional<std::string> readDeviceStateFile(const fs::path& root, std::string_view name) {
  int platformFd = -1;
  try {
    platformFd = openPlatformFolder(root, internal::PrivateFolder::Check);
  } catch (...) {
    return std::nullopt;
  }
  if (platformFd < 0) return std::nullopt;
  std::optional<std::string> bytes = internal::readFileAt(platformFd, std::string(name));
  ::close(platformFd);
  return bytes;
}

bool writeDeviceStateFile(const fs::path& root, std::string_view name, std::string_view bytes, std::string* reason) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    if (reason) *reason = "not a plain file name";
    return false;
  }
  int platformFd = -1;
  try {
    platformFd = openPlatformFolder(root, internal::PrivateFolder::Check);
  } catch (const std::exception& error) {
    if (reason) *reason = error.what();
    return false;
  }
  if (platformFd < 0) {
    if (reason) *reason = "no such device folder";
    return false;
  }
  const bool written = internal::replaceFileAt(platformFd, std::string(name), bytes, 0600, reason);
  ::close(platformFd);
  return written;
}

std::optional<host::plist::Dictionary> readDictionaryFile(const fs::path& path, std::string* reason) {
  std::optional<std::string> bytes = internal::readPathFile(path.string(), reason);
  if (!bytes) {
    if (reason && reason->empty()) *reason = "no such file";
    return std::nullopt;
  }
  plist_t root = static_cast<plist_t>(internal::parseGuarded(*bytes, reason));
  if (!root) {
    if (reason && reason->empty()) *reason = "not a property list";
    return std::nullopt;
  }
  if (plist_get_node_type(root) != PLIST_DICT) {
    plist_free(root);
    if (reason) *reason = "no dictionary at its root";
    return std::nullopt;
  }
  return host::plist::Dictionary(root);
}

}  // namespace sim
