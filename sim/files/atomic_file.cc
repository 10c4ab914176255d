#include "sim/files/atomic_file.h"

#include "sim/files/shared_folder.h"
#include "sim/files/write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>

namespace sim::cli {
namespace {

namespace fs = std::filesystem;

constexpr int kMostLinks = 40;  // as the kernel follows at most

bool failWith(std::string* reason, const std::string& what, int error) {
  if (reason) *reason = what + (error ? std::string(": ") + std::strerror(error) : std::string());
  return false;
}

bool writeStandardOutput(std::string_view bytes, std::string* reason) {
  std::cout << bytes << std::flush;
  return std::cout ? true : failWith(reason, "cannot write to standard output", errno);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A FIFO or a character device: opened and written as it is, nothing truncated or renamed. Answers
// false with `direct` cleared when what was opened turned out to be a regular file after all.
bool writeDirectly(const fs::path& path, std::string_view bytes, std::string* reason, bool& direct) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failWith(reason, "cannot open " + path.string(), errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
    ::close(fd);
    direct = false;
    return false;
  }
  const bool written = writeAll(fd, bytes);
  const int error = errno;
  if (::close(fd) != 0 || !written) return failWith(reason, "cannot write " + path.string(), written ? errno : error);
  return true;
}

// What `path` names once every link on its end is followed: the path to replace.
bool followLinks(fs::path& path, std::string* reason) {
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return true;  // a new name
      return failWith(reason, "cannot reach " + path.string(), errno);
    }
    if (!S_ISLNK(info.st_mode)) return true;
    if (hops == kMostLinks) return failWith(reason, "cannot reach " + path.string(), ELOOP);
    if (plantedInSharedFolder(path, info))
      return failWith(reason, path.string() + " is a link of uid " + std::to_string(info.st_uid) +
                                  " in a folder shared with others; not followed", 0);
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) return failWith(reason, "cannot read the link " + path.string(), errno);
    target.resize(static_cast<size_t>(length));
    path = fs::path(target).is_absolute() ? fs::path(target) : path.parent_path() / target;
  }
}

}  // namespace

bool writeFileAtomically(const fs::path& path, std::string_view bytes, std::string* reason) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return failWith(reason, "cannot write in " + folder.string(), errno);
  if (!writeAll(fd, bytes)) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return failWith(reason, "cannot write " + path.string(), error);
  }
  // Readable as any file the user makes: mkstemp's 0600 would hide a report from a CI's reader.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const bool flushed = ::fchmod(fd, 0666 & ~mask) == 0 && ::fsync(fd) == 0;
  const int flushError = errno;
  if (::close(fd) != 0 || !flushed) {
    const int error = flushed ? errno : flushError;
    ::unlink(temporary.c_str());
    return failWith(reason, "cannot write " + path.string(), error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return failWith(reason, "cannot replace " + path.string(), error);
  }
  return true;
}

bool namesStandardOutput(const fs::path& path) {
  if (path == "-") return true;
  struct stat info {}, output {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && ::fstat(STDOUT_FILENO, &output) == 0 && sameFile(info, output);
}

bool writeOutputFile(const fs::path& path, std::string_view bytes, std::string* reason) {
  // The tool's own standard output under another name too: a rename would not reach what the
  // descriptor holds (a redirected file stays open, /dev/stdout is the system's).
  if (namesStandardOutput(path)) return writeStandardOutput(bytes, reason);
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return failWith(reason, path.string() + " is a folder", 0);
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
      // Another user's FIFO in a shared folder would take the bytes to them (protected_fifos).
      std::error_code ignored;
      const fs::path real = fs::canonical(path, ignored);
      if (S_ISFIFO(info.st_mode) && !real.empty() && plantedInSharedFolder(real, info))
        return failWith(reason, path.string() + " is a FIFO of uid " + std::to_string(info.st_uid) +
                                    " in a folder shared with others; not written", 0);
      bool direct = true;
      const bool written = writeDirectly(path, bytes, reason, direct);
      if (direct) return written;
      // Swapped for a regular file since: replaced as one.
    } else if (!S_ISREG(info.st_mode)) {
      return failWith(reason, path.string() + " is neither a file, a FIFO nor a character device", 0);
    }
  } else if (errno != ENOENT) {
    return failWith(reason, "cannot reach " + path.string(), errno);
  }
  fs::path target = path;
  if (!followLinks(target, reason)) return false;
  return writeFileAtomically(target, bytes, reason);
}

std::optional<std::string> outputFileProblem(const fs::path& path) {
  if (path == "-") return std::nullopt;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return path.string() + " is a folder";
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode))
      return path.string() + " is neither a file, a FIFO nor a character device";
    return std::nullopt;
  }
  if (errno != ENOENT) return "cannot reach " + path.string() + ": " + std::strerror(errno);
  // A new file: its folder must be there and take a new name (as a link there leads, followed).
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (::stat(folder.c_str(), &info) != 0) return "the folder " + folder.string() + " does not exist";
  if (!S_ISDIR(info.st_mode)) return folder.string() + " is not a folder";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return "the folder " + folder.string() + " cannot be written in";
  return std::nullopt;
}

}  // namespace sim::cli
