// The moment between a writer's check and its rename, which no other writer of the project's shares.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "host/file_lock.h"
#include "sim/platform/plist/plist_files.h"

namespace sim {

internal::RenameSection::RenameSection(int dirFd, const std::string& name) {
  const int fd = ::openat(dirFd, (name + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  struct stat info {};
  if (fd < 0) return;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return;
  }
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  const auto deadline = std::chrono::steady_clock::now() + host::files::kHomeScreenLockBudget;
  while (::fcntl(fd, F_OFD_SETLK, &range) != 0) {
    if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  fd_ = fd;
}

internal::RenameSection::~RenameSection() {
  if (fd_ >= 0) ::close(fd_);  // ends the byte-range lock with its open file
}

}  // namespace sim
