/*
 * Replaces a file's contents all at once. The bytes go to a hidden temporary file that mkstemp
 * makes beside the target. That file is given the permissions the umask allows, synced and closed,
 * then renamed over the target, so a reader sees either the old file or the whole new one. Each
 * failure removes the temporary file and, when reason is non-null, fills it with a message
 * followed by strerror's text.
 */
#include "sim/cli/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim::cli {

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* reason) {
  auto fail = [&](const std::string& what, int error) {
    if (reason) *reason = what + ": " + std::strerror(error);
    return false;
  };
  // A bare filename has no parent path, so the temporary file goes in the current directory;
  // keeping it beside the target keeps the rename within one filesystem.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return fail("cannot write in " + folder.string(), errno);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t got = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return fail("cannot write " + path.string(), error);
    }
    written += static_cast<size_t>(got);
  }
  // Readable as any file the user makes: mkstemp's 0600 would hide a report from a CI's reader.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const bool flushed = ::fchmod(fd, 0666 & ~mask) == 0 && ::fsync(fd) == 0;
  // errno is saved before close can overwrite it, so a failed fchmod or fsync is reported with its
  // own error rather than close's.
  const int flushError = errno;
  if (::close(fd) != 0 || !flushed) {
    const int error = flushed ? errno : flushError;
    ::unlink(temporary.c_str());
    return fail("cannot write " + path.string(), error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail("cannot replace " + path.string(), error);
  }
  return true;
}

}  // namespace sim::cli
