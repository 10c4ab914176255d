// The platform's own folders in a device, checked before use: whoever can change a device's .sim
// can post into its processes and choose the files they write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/platform/process/private_folder.h"

namespace fs = std::filesystem;

namespace sim::internal {

// The system's reason, as the end of a sentence ("permission denied").
std::string reasonOf(int error) {
  // Lowercases only the first letter of the system's text so it reads as the end of a sentence
  // after a colon, as in "...: permission denied".
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string octal(mode_t mode) {
  char text[8];
  // Keeps the permission, setuid, setgid and sticky bits and prints at least four octal digits, so
  // a mode of 0755 shows as "0755"; eight bytes hold the four digits and the terminator.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

[[noreturn]] void refuse(const fs::path& root, const std::string& why) {
  throw std::runtime_error("refusing device " + root.string() + ": " + why);
}

[[noreturn]] void cannotOpen(const fs::path& root, const std::string& shown, int error) {
  // An empty `shown` leaves out both the path and its colon.
  throw std::runtime_error("cannot open device " + root.string() + ": " + (shown.empty() ? "" : shown + ": ") +
                           reasonOf(error));
}

[[noreturn]] void noDevice(const fs::path& root, const char* why) {
  throw std::runtime_error("no simulated device at " + root.string() + " (" + why + ")");
}

std::string ownerProblem(const std::string& shown, uid_t owner) {
  return shown + " belongs to uid " + std::to_string(owner) + ", not to you (uid " + std::to_string(::geteuid()) + ")";
}

std::string_view platformFolderName() { return ".sim"; }

int openPrivateFolder(int dirFd, const fs::path& root, const std::string& relative, PrivateFolder how) {
  const std::string shown = (root / relative).string();
  // Only the last part of `relative` is opened, below `dirFd`, so the caller must pass the
  // already-opened parent: for ".sim/notify", "notify" is opened inside the descriptor of ".sim".
  const std::string name = fs::path(relative).filename().string();
  // An existing entry is accepted here; the checks that follow decide whether it can be used.
  if (how != PrivateFolder::Check && ::mkdirat(dirFd, name.c_str(), 0700) != 0 && errno != EEXIST)
    cannotOpen(root, shown, errno);
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved before fstatat, which may overwrite errno.
    const int error = errno;
    struct stat info {};
    const bool there = ::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && S_ISLNK(info.st_mode)) refuse(root, shown + " is a symbolic link");
    if (there && !S_ISDIR(info.st_mode)) refuse(root, shown + " is not a folder");
    if (error == ENOENT && how == PrivateFolder::Check) noDevice(root, "no .sim/device.plist");
    cannotOpen(root, shown, error);
  }
  // Closes the descriptor if any check below throws; it is handed to the caller only after every
  // check passes.
  Descriptor guard(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) cannotOpen(root, shown, errno);
  if (info.st_uid != ::geteuid()) refuse(root, ownerProblem(shown, info.st_uid));
  // Any group or other bit refuses the folder unless `how` is Make and fchmod to 0700 succeeds; a
  // 0755 folder under Open is refused as "mode 0755".
  if ((info.st_mode & 077) != 0 && !(how == PrivateFolder::Make && ::fchmod(fd, 0700) == 0))
    refuse(root, shown + " is open to other users (mode " + octal(info.st_mode) + ", not 0700)");
  return guard.release();
}

}  // namespace sim::internal
