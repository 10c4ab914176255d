// Copies of files that a writer is about to replace because it could not read them: whatever they
// hold may be one stray byte from readable, and the user may want it back.
//
// Bounded, so that garbage at the settings path costs neither memory nor unbounded disk: the bytes
// go through a small buffer, never whole into memory; a file larger than the reader takes (16 MiB)
// is not copied, since it can never have been a settings file that this system wrote or read; and
// all the copies beside one file together take at most 64 MiB. A file that cannot be copied within
// these bounds is not replaced: its bytes stay where they are, and the writer says why.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/plist.h"
#include "sim/platform/plist/plist_files.h"
#include "sim/platform/process/attached_process.h"

namespace host::plist {
namespace {

constexpr int kMaxCopies = 100;
// Four copies of the largest file the reader takes; a settings file is a few kilobytes.
constexpr uint64_t kMaxCopiesBytes = 4 * uint64_t{sim::internal::kMaxFileBytes};
constexpr size_t kChunk = 64u << 10;

std::string copyName(const std::string& base, int number) {
  return base + ".unreadable" + (number == 1 ? "" : "." + std::to_string(number));
}

std::string mebibytes(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

// Up to `length` bytes of `fd` from `offset`; the count read, or -1 on an error.
ssize_t readChunk(int fd, char* into, size_t length, off_t offset) {
  size_t got = 0;
  while (got < length) {
    const ssize_t r = ::pread(fd, into + got, length - got, offset + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Whether the regular file `name` in the folder holds exactly the bytes of `source` (`size` long),
// compared a chunk at a time.
bool holds(int dirFd, const std::string& name, int source, uint64_t size) {
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == size;
  std::string mine(kChunk, '\0'), theirs(kChunk, '\0');
  for (off_t at = 0; same;) {
    const ssize_t a = readChunk(source, mine.data(), kChunk, at);
    const ssize_t b = readChunk(fd, theirs.data(), kChunk, at);
    same = a >= 0 && a == b && std::memcmp(mine.data(), theirs.data(), static_cast<size_t>(a)) == 0;
    if (a <= 0) break;
    at += a;
  }
  ::close(fd);
  return same;
}

// The bytes of `source` written to `into` a chunk at a time; false when it cannot be read or has
// grown past `size` (the copy would not be what was judged).
bool copyInto(int source, int into, uint64_t size) {
  std::string chunk(kChunk, '\0');
  uint64_t copied = 0;
  while (true) {
    const ssize_t r = readChunk(source, chunk.data(), kChunk, static_cast<off_t>(copied));
    if (r < 0) return false;
    if (r == 0) return true;
    copied += static_cast<uint64_t>(r);
    if (copied > size) {
      errno = EFBIG;
      return false;
    }
    for (const char* at = chunk.data(); at != chunk.data() + r;) {
      const ssize_t w = ::write(into, at, static_cast<size_t>(chunk.data() + r - at));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      at += w;
    }
  }
}

// Where the bytes of the regular file `source` go beside the file: an earlier copy holding the same
// bytes, or a new copy in the first free name, within the bounds.
std::optional<std::string> keepCopy(int dirFd, const std::string& base, int source, uint64_t size, std::string& why) {
  if (size > sim::internal::kMaxFileBytes) {
    why = "larger than any settings file (" + std::to_string(size) + " bytes, over 16 MiB), so not copied";
    return std::nullopt;
  }
  uint64_t kept = 0;  // what the copies beside it take already
  int freeNumber = 0;
  for (int number = 1; number <= kMaxCopies; ++number) {
    const std::string name = copyName(base, number);
    struct stat taken {};
    if (::fstatat(dirFd, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0) {
      if (!freeNumber) freeNumber = number;
      continue;
    }
    if (holds(dirFd, name, source, size)) return name;
    if (S_ISREG(taken.st_mode)) kept += static_cast<uint64_t>(taken.st_size);
  }
  if (!freeNumber) {
    why = "no free name for a copy beside it";
    return std::nullopt;
  }
  if (kept + size > kMaxCopiesBytes) {
    why = "the copies of earlier unreadable files beside it take " + mebibytes(kept) + " and this one would pass the " +
          mebibytes(kMaxCopiesBytes) + " they may take";
    return std::nullopt;
  }
  const std::string name = copyName(base, freeNumber);
  // Written under a temporary name and renamed: a copy is whole or absent.
  const auto fill = [&](int into) { return copyInto(source, into, size); };
  if (!sim::internal::replaceFileFilledAt(dirFd, name, fill, 0600, &why)) {
    why = "cannot keep a copy: " + why;
    return std::nullopt;
  }
  return name;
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
  struct stat info {};
  std::optional<std::string> result;
  std::string why;
  if (fd < 0) {
    result = fail(std::string("cannot be copied: ") + std::strerror(errno));
  } else if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result = fail("cannot be copied: not a regular file");
  } else if (std::optional<std::string> name = keepCopy(dirFd, base, fd, static_cast<uint64_t>(info.st_size), why)) {
    result = (inside.parent_path() / *name).string();
  } else {
    result = fail(why);
  }
  if (fd >= 0) ::close(fd);
  ::close(dirFd);
  return result;
}

}  // namespace host::plist
