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

#include <charconv>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sim/platform/plist/plist_files.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/platform_events.h"
#include "sim/platform/process/private_folder.h"
#include "sim/platform/services/sounds_played.h"

namespace sim {
namespace {

constexpr const char* kLogName = "sounds.log";

// What this process has counted of the log so far: the log only grows (each sound is one append),
// so each look reads only what was added since the last, and a run's cost stays flat as it grows.
// The log counted is kept open, so its identity cannot pass to another file while it is compared;
// another log in its place is counted again from its start.
struct LogTally {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  off_t counted = 0;  // bytes of whole lines counted
  std::unordered_map<uint32_t, uint64_t> sounds;
};

LogTally& logTally() {
  static LogTally tally;
  return tally;
}

void forgetTally() {
  LogTally& tally = logTally();
  if (tally.fd >= 0) ::close(tally.fd);
  tally = LogTally{};
}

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
    forgetTally();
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

namespace {

// Counts the whole lines of `text` ("PROCESS SOUND_ID"); returns the bytes they take.
size_t tallyLines(std::string_view text, LogTally& tally) {
  size_t used = 0;
  for (size_t end; (end = text.find('\n', used)) != std::string_view::npos; used = end + 1) {
    const std::string_view line = text.substr(used, end - used);
    const size_t space = line.rfind(' ');
    if (space == std::string_view::npos) continue;
    uint32_t id = 0;
    const std::string_view digits = line.substr(space + 1);
    const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error == std::errc() && last == digits.data() + digits.size()) ++tally.sounds[id];
  }
  return used;
}

}  // namespace


uint64_t soundCount(uint32_t soundId) {
  if (!attached()) return 0;
  LogTally& tally = logTally();
  const int folderFd = openPlatformFolder();
  struct stat there {};
  if (folderFd < 0 || ::fstatat(folderFd, kLogName, &there, AT_SYMLINK_NOFOLLOW) != 0) {
    forgetTally();
    return 0;
  }
  if (tally.fd < 0 || there.st_dev != tally.device || there.st_ino != tally.inode || there.st_size < tally.counted) {
    forgetTally();
    tally.fd = openLog(O_RDONLY);
    struct stat opened {};
    if (tally.fd < 0 || ::fstat(tally.fd, &opened) != 0) {
      forgetTally();
      return 0;
    }
    tally.device = opened.st_dev;
    tally.inode = opened.st_ino;
  }
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::pread(tally.fd, buffer, sizeof buffer, tally.counted + static_cast<off_t>(text.size()))) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  tally.counted += static_cast<off_t>(tallyLines(text, tally));
  const auto found = tally.sounds.find(soundId);
  return found == tally.sounds.end() ? 0 : found->second;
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
