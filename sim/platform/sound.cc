// The sound service: every request is appended to a device-wide log, so that what any process
// played (vibrations above all) can be seen.
//
// The log lives in .sim, which is opened once per process, at the first sound, without following a
// link and checked as attaching checked it; the log is opened relative to it. A log that is a link,
// or a file with another name elsewhere, is neither written nor read: the sound is not logged.
#include "host/sound.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <sstream>
#include <string>

#include "sim/platform/internal.h"
#include "sim/platform/plist_files.h"
#include "sim/platform/sim.h"

namespace sim {
namespace {

constexpr const char* kLogName = "sounds.log";

// .sim, open from the process's first sound to its end; refused for the rest of the process when
// it is no longer the folder attaching checked (a link, another user's, open to others).
struct PlatformFolder {
  int fd = -1;
  bool refused = false;
};

PlatformFolder& platformFolder() {
  static PlatformFolder folder;
  return folder;
}

int openPlatformFolder() {
  PlatformFolder& folder = platformFolder();
  if (folder.fd >= 0 || folder.refused || !attached()) return folder.fd;
  const int rootFd = internal::openFolderInsideRoot("");
  if (rootFd < 0) return -1;
  try {
    folder.fd = internal::openPrivateFolder(rootFd, deviceRoot(), std::string(internal::platformFolderName()),
                                            internal::PrivateFolder::Check);
  } catch (const std::exception&) {
    folder.refused = true;
  }
  ::close(rootFd);
  atProcessEnd([] {
    PlatformFolder& ended = platformFolder();
    if (ended.fd >= 0) ::close(ended.fd);
    ended = PlatformFolder{};
  });
  return folder.fd;
}

// The log opened with `flags` (O_CREAT made 0600), or -1. Only a regular file with no other name
// counts: a hard link would carry the lines to a file outside the device. O_NONBLOCK: a FIFO
// planted there must not hang the process.
int openLog(int flags) {
  const int folderFd = openPlatformFolder();
  if (folderFd < 0) return -1;
  const int fd = ::openat(folderFd, kLogName, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  struct stat info {};
  if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

uint64_t soundCount(uint32_t soundId) {
  if (!attached()) return 0;
  const int fd = openLog(O_RDONLY);
  if (fd < 0) return 0;
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  std::istringstream log(text);
  std::string process;
  uint32_t id = 0;
  uint64_t count = 0;
  while (log >> process >> id)
    if (id == soundId) ++count;
  return count;
}

}  // namespace sim

namespace host::sound {

void playSystemSound(uint32_t soundId) {
  if (!sim::attached()) return;
  if (sim::watchingPlatformEvents()) {
    sim::PlatformEvent event;
    event.kind = sim::PlatformEvent::Kind::Sound;
    event.first = soundId;
    sim::internal::tellPlatformEvent(event);
  }
  std::string line = std::string(sim::processName()) + " " + std::to_string(soundId) + "\n";
  const int fd = sim::openLog(O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return;
  // One small append is atomic, so processes never mix their lines.
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

}  // namespace host::sound
