/*
 * Opens and vets the devices folder once, then reaches everything in it through the descriptor it
 * holds. open() refuses a link another user planted in a shared folder, a folder that is not this
 * user's, and one that group or others can write; the checks run on the opened descriptor.
 * checkDeviceEntry, readOwnFile and writeOwnFile then work with fstatat, openat and renameat
 * relative to fd_, so renaming the path afterwards does not redirect them. open() and
 * checkDeviceEntry throw with a reason; readOwnFile and writeOwnFile answer nothing or false and
 * fill `reason`.
 */
#include "sim/files/devices_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>

#include "sim/files/shared_folder.h"
#include "sim/files/write_all.h"

namespace sim::cli {
namespace {

namespace fs = std::filesystem;

// Permission bits as four octal digits: 07777 keeps the setuid, setgid and sticky bits and drops
// the file type, so a folder of mode 040777 shows as "0777".
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string notYours(uid_t owner) {
  return "belongs to uid " + std::to_string(owner) + ", not to you (uid " + std::to_string(::geteuid()) + ")";
}

[[noreturn]] void refuseFolder(const fs::path& path, const std::string& why) {
  throw std::runtime_error("refusing the devices folder " + path.string() + ": " + why);
}

}  // namespace

std::optional<DevicesFolder> DevicesFolder::open(const fs::path& path, bool make) {
  struct stat entry {};
  // lstat looks at a link itself; a link the user made passes here and is followed by the open
  // below.
  if (::lstat(path.c_str(), &entry) == 0) {
    if (S_ISLNK(entry.st_mode) && plantedInSharedFolder(path, entry))
      refuseFolder(path, "it is a link of uid " + std::to_string(entry.st_uid) + " in a folder shared with others");
  } else if (errno == ENOENT && make) {
    std::error_code ignored;
    // Errors making the parents are ignored: mkdir below then fails and reports them.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
    // EEXIST is accepted because another process may make the folder between the lstat and this
    // mkdir.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot make the devices folder " + path.string() + ": " + std::strerror(errno));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Absent and not made gives nothing; so does a link whose target is gone.
    if (errno == ENOENT) return std::nullopt;
    throw std::runtime_error("cannot open the devices folder " + path.string() + ": " + std::strerror(errno));
  }
  // Built before the checks so that its destructor closes fd when a refusal throws.
  DevicesFolder folder(path, fd);
  struct stat info {};
  // Owner and mode come from the opened descriptor, so they describe the very folder the later
  // calls use.
  if (::fstat(fd, &info) != 0) throw std::runtime_error("cannot open the devices folder " + path.string() + ": " + std::strerror(errno));
  // Whoever else can write in it can put a link or a folder of theirs at a device's name.
  if (info.st_uid != ::geteuid()) refuseFolder(path, "it " + notYours(info.st_uid));
  if (info.st_mode & (S_IWGRP | S_IWOTH))
    refuseFolder(path, "it is writable by other users (mode " + octal(info.st_mode) + "; chmod go-w it)");
  return folder;
}

// The moved-from object keeps -1, so its destructor closes nothing.
DevicesFolder::DevicesFolder(DevicesFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

DevicesFolder::~DevicesFolder() {
  if (fd_ >= 0) ::close(fd_);
}

void DevicesFolder::checkDeviceEntry(const std::string& name) const {
  struct stat info {};
  // AT_SYMLINK_NOFOLLOW: the entry at the name is examined, not what a link there points to.
  if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw std::runtime_error("cannot look at " + (path_ / name).string() + ": " + std::strerror(errno));
  }
  const std::string shown = (path_ / name).string();
  if (S_ISLNK(info.st_mode))
    throw std::runtime_error("refusing device " + shown + ": it is a symbolic link (a named device is a folder of its own)");
  if (!S_ISDIR(info.st_mode)) throw std::runtime_error("refusing device " + shown + ": it is not a folder");
  if (info.st_uid != ::geteuid()) throw std::runtime_error("refusing device " + shown + ": it " + notYours(info.st_uid));
}

std::optional<std::string> DevicesFolder::readOwnFile(const std::string& name, size_t maxBytes, std::string* reason) const {
  auto refuse = [&](const std::string& why) -> std::optional<std::string> {
    if (reason) *reason = (path_ / name).string() + ": " + why;
    return std::nullopt;
  };
  // O_NONBLOCK: a FIFO at the name must not hang the reader before fstat tells what it is.
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    // With O_NOFOLLOW, opening a link fails with ELOOP.
    return refuse(errno == ELOOP ? "a symbolic link" : std::strerror(errno));
  }
  struct stat info {};
  std::optional<std::string> bytes;
  if (::fstat(fd, &info) != 0) {
    bytes = refuse(std::strerror(errno));
  } else if (!S_ISREG(info.st_mode)) {
    bytes = refuse("not a regular file");
  } else if (info.st_uid != ::geteuid()) {
    bytes = refuse(notYours(info.st_uid));
  } else if (static_cast<uint64_t>(info.st_size) > maxBytes) {
    bytes = refuse("larger than " + std::to_string(maxBytes) + " bytes");
  } else {
    // One byte more than allowed is read so that a file grown since fstat is caught: with maxBytes
    // 4096, a read of 4097 bytes is refused.
    std::string text(maxBytes + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t part = ::read(fd, text.data() + got, text.size() - got);
      if (part < 0 && errno == EINTR) continue;
      // Zero bytes means end of file; any other error also ends the loop.
      if (part <= 0) break;
      got += static_cast<size_t>(part);
    }
    text.resize(got);
    bytes = got > maxBytes ? refuse("larger than " + std::to_string(maxBytes) + " bytes") : std::optional(std::move(text));
  }
  ::close(fd);
  // Every branch comes here, so the descriptor is closed exactly once.
  return bytes;
}

bool DevicesFolder::writeOwnFile(const std::string& name, std::string_view bytes, std::string* reason) const {
  auto fail = [&](const std::string& what, int error) {
    if (reason) *reason = what + ": " + std::strerror(error);
    return false;
  };
  std::random_device random;
  std::string temporary;
  int fd = -1;
  // Up to 100 names are tried; only EEXIST leads to another try, any other error ends the loop.
  for (int tries = 0; tries < 100 && fd < 0; ++tries) {
    temporary = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(random());
    // O_EXCL with O_NOFOLLOW never opens an existing file or a link at the temporary name.
    fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail("cannot write in " + path_.string(), errno);
  // fchmod sets exactly 0600 whatever the umask did to the creation mode; fsync puts the bytes on
  // disk before the name points at them.
  const bool written = writeAll(fd, bytes) && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
  // errno is saved before close can change it.
  const int error = errno;
  if (::close(fd) != 0 || !written) {
    ::unlinkat(fd_, temporary.c_str(), 0);
    return fail("cannot write " + (path_ / name).string(), written ? errno : error);
  }
  // Both names are relative to the same descriptor, so the rename stays in the folder and replaces
  // a link at `name` instead of following it.
  if (::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) {
    const int renameError = errno;
    ::unlinkat(fd_, temporary.c_str(), 0);
    return fail("cannot replace " + (path_ / name).string(), renameError);
  }
  return true;
}

}  // namespace sim::cli
