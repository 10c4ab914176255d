#include "sim/files/files_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim::cli {

std::optional<FilesFolder> FilesFolder::open(const std::filesystem::path& folder, std::string* why) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *why = folder.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::error_code ignored;
  return FilesFolder(fd, std::filesystem::absolute(folder, ignored));
}

FilesFolder::~FilesFolder() {
  if (fd_ >= 0) ::close(fd_);
}

int FilesFolder::openEntry(std::string_view relative, std::string* why) const {
  const std::filesystem::path given(relative);
  if (given.empty() || given.is_absolute()) {
    *why = "give a path inside " + path_.string() + ", relative to it";
    return -1;
  }
  std::filesystem::path parts;
  for (const std::filesystem::path& part : given) {
    if (part == "..") {
      *why = "'..' leaves " + path_.string();
      return -1;
    }
    if (part != "." && !part.empty()) parts /= part;
  }
  if (parts.empty()) {
    *why = "give a file or a folder inside " + path_.string();
    return -1;
  }
  // Each step opened below the last without following a link: a link anywhere on the way is
  // refused (ELOOP, or ENOTDIR for a link to a folder opened as one).
  int at = ::dup(fd_);
  std::filesystem::path walked;
  for (auto part = parts.begin(); part != parts.end() && at >= 0; ++part) {
    const bool lastPart = std::next(part) == parts.end();
    walked /= *part;
    // Non-blocking: a FIFO put there opens at once instead of waiting for a writer.
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (lastPart ? O_NONBLOCK : O_DIRECTORY);
    const int next = ::openat(at, part->c_str(), flags);
    const int error = errno;
    ::close(at);
    if (next < 0) {
      *why = walked.string() + (error == ELOOP || error == ENOTDIR ? ": a link or not a folder (links are not followed)"
                                                                    : std::string(": ") + std::strerror(error));
      return -1;
    }
    at = next;
  }
  if (at >= 0) {
    // Reads block as usual from here on.
    const int flags = ::fcntl(at, F_GETFL);
    if (flags >= 0) ::fcntl(at, F_SETFL, flags & ~O_NONBLOCK);
  }
  return at;
}

}  // namespace sim::cli
