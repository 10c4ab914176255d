// Copies of files that a writer is about to replace because it could not read them: whatever they
// hold may be one stray byte from readable, and the user may want it back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/plist.h"
#include "sim/platform/internal.h"
#include "sim/platform/plist_files.h"
#include "sim/platform/sim.h"

namespace host::plist {
namespace {

constexpr int kMaxCopies = 100;

std::string copyName(const std::string& base, int number) {
  return base + ".unreadable" + (number == 1 ? "" : "." + std::to_string(number));
}

// Reads all of `fd` from the start; false on a read error.
bool readAllFrom(int fd, std::string& bytes) {
  bytes.clear();
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  char buffer[1 << 16];
  while (true) {
    const ssize_t r = ::read(fd, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    bytes.append(buffer, static_cast<size_t>(r));
  }
}

// Whether the regular file `name` in the folder holds exactly `bytes`.
bool holds(int dirFd, const std::string& name, const std::string& bytes) {
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  std::string found;
  const bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    static_cast<uint64_t>(info.st_size) == bytes.size() && readAllFrom(fd, found) && found == bytes;
  ::close(fd);
  return same;
}

}  // namespace

std::optional<std::string> keepUnreadableCopy(std::string_view path, std::string* reason) {
  auto fail = [&](std::string why) -> std::optional<std::string> {
    if (reason) *reason = std::move(why);
    return std::nullopt;
  };
  if (!sim::attached()) return fail("no device");
  const std::filesystem::path inside = std::filesystem::path("/" + std::string(path)).lexically_normal();
  const std::string base = inside.filename().string();
  if (base.empty() || base == "." || base == "..") return fail("not a file name");
  const int dirFd = sim::internal::openFolderInsideRoot(inside.relative_path().parent_path().string());
  if (dirFd < 0) return fail("its folder cannot be opened");

  // The bytes as the reader found them: a link is followed, as the reader follows it.
  const std::string real = sim::internal::resolvedString(path);
  const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  std::string bytes;
  struct stat info {};
  std::optional<std::string> result;
  if (fd < 0) {
    result = fail(std::string("cannot be copied: ") + std::strerror(errno));
  } else if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result = fail("cannot be copied: not a regular file");
  } else if (!readAllFrom(fd, bytes)) {
    result = fail(std::string("cannot be copied: ") + std::strerror(errno));
  } else {
    result = fail("no free name for a copy beside it");
    for (int number = 1; number <= kMaxCopies; ++number) {
      const std::string name = copyName(base, number);
      if (holds(dirFd, name, bytes)) {
        result = (inside.parent_path() / name).string();
        break;
      }
      struct stat taken {};
      if (::fstatat(dirFd, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
      // Written under a temporary name and renamed: a copy is whole or absent.
      std::string why;
      if (!sim::internal::replaceFileAt(dirFd, name, bytes, 0600, &why)) {
        result = fail("cannot keep a copy: " + why);
        break;
      }
      result = (inside.parent_path() / name).string();
      break;
    }
  }
  if (fd >= 0) ::close(fd);
  ::close(dirFd);
  return result;
}

}  // namespace host::plist
