// What tells one version of a file from another: device, inode, size and times, and where the file
// system's clock cannot tell two writes apart, a checksum of the bytes.
//
// A replaced file's inode is handed to the next new file at once, and every writer of the
// project's stamps its file's times from the fine clock. A file system that keeps those stamps
// gives every version times of its own. One with one-second times (ext2, ext4 with small inodes,
// HFS+; FAT and exFAT are coarser still) gives two writes of the same second, of the same size,
// the same identity: the bytes must decide there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

#include "host/plist.h"
#include "sim/platform/plist/plist_files.h"
#include "sim/platform/process/attached_process.h"

namespace sim::internal {
namespace {

constexpr size_t kDigestChunk = 64u << 10;
// The digest of a version whose bytes are not hashed: too large for any reader, not a regular
// file, or closed to this user. Such files are never read as settings, so a version of the same
// inode, size and second is taken for the same.
constexpr uint64_t kBytesNotHashed = 1;

uint64_t nanoseconds(const timespec& at) { return static_cast<uint64_t>(at.tv_sec) * 1'000'000'000u + at.tv_nsec; }

// One chunk into the running digest. The chunks are cut at the same places whether the bytes come
// from memory or from a file, so both give the same digest.
uint64_t mix(uint64_t digest, std::string_view chunk) {
  return (digest ^ std::hash<std::string_view>{}(chunk)) * 0x9E3779B97F4A7C15u + chunk.size();
}

uint64_t digestOf(std::string_view bytes) {
  if (bytes.size() > kMaxFileBytes) return kBytesNotHashed;  // as digestOfFile
  uint64_t digest = 0x6A09E667F3BCC908u;
  for (size_t at = 0; at < bytes.size(); at += kDigestChunk) digest = mix(digest, bytes.substr(at, kDigestChunk));
  return digest == 0 ? kBytesNotHashed + 1 : digest;
}

// The digest of the open file's bytes from its start; kBytesNotHashed when it cannot be read.
uint64_t digestOfFile(int fd, const struct stat& info) {
  if (!S_ISREG(info.st_mode) || info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kMaxFileBytes)
    return kBytesNotHashed;
  uint64_t digest = 0x6A09E667F3BCC908u;
  std::string chunk(kDigestChunk, '\0');
  off_t offset = 0;
  while (true) {
    size_t got = 0;
    while (got < chunk.size()) {
      const ssize_t r = ::pread(fd, chunk.data() + got, chunk.size() - got, offset + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return kBytesNotHashed;
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    if (got == 0) break;
    offset += static_cast<off_t>(got);
    // Grown past the reader's bound while hashed: no reader takes it either.
    if (static_cast<uint64_t>(offset) > kMaxFileBytes) return kBytesNotHashed;
    digest = mix(digest, std::string_view(chunk.data(), got));
    if (got < chunk.size()) break;
  }
  return digest == 0 ? kBytesNotHashed + 1 : digest;
}

// The identity from the file's status; where the times are coarse, a checksum is still to be taken.
host::plist::FileIdentity identityFromStat(const struct stat& info) {
  host::plist::FileIdentity identity;
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.inode = static_cast<uint64_t>(info.st_ino);
  identity.size = static_cast<int64_t>(info.st_size);
  identity.modifiedNs = static_cast<int64_t>(nanoseconds(info.st_mtim));
  identity.changedNs = static_cast<int64_t>(nanoseconds(info.st_ctim));
  if (!timesTellVersionsApart(info)) identity.contentDigest = kBytesNotHashed;
  return identity;
}

}  // namespace

bool timesTellVersionsApart(const struct stat& info) {
  // The fine clock's stamp has digits below the microsecond in 999 of 1000 writes; a time that
  // has none was cut by the file system (or set whole by a writer outside the project). The rare
  // fine stamp that ends in whole microseconds only costs that version a read.
  return info.st_mtim.tv_nsec % 1000 != 0;
}

host::plist::FileIdentity identityOfOpenFile(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {};
  host::plist::FileIdentity identity = identityFromStat(info);
  if (identity.contentDigest) identity.contentDigest = digestOfFile(fd, info);
  return identity;
}

host::plist::FileIdentity identityOfOpenFile(int fd, std::string_view bytesRead) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {};
  host::plist::FileIdentity identity = identityFromStat(info);
  // The bytes read are the file's unless it changed size while it was read; then its own.
  if (identity.contentDigest)
    identity.contentDigest = static_cast<uint64_t>(info.st_size) == bytesRead.size() ? digestOf(bytesRead)
                                                                                       : digestOfFile(fd, info);
  return identity;
}

std::optional<host::plist::FileIdentity> identityOfPath(const std::string& path, int dirFd, bool followLinks) {
  struct stat info {};
  if (::fstatat(dirFd, path.c_str(), &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  // Only a regular file's bytes are hashed: a device or FIFO planted there is not even opened.
  if (timesTellVersionsApart(info) || !S_ISREG(info.st_mode)) return identityFromStat(info);
  // The bytes decide: taken from the file opened, so identity and bytes are one version's.
  // O_NONBLOCK: a FIFO put there since must not hang the caller (it is not read).
  const int fd = ::openat(dirFd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return identityFromStat(info);
  host::plist::FileIdentity identity = identityOfOpenFile(fd);
  ::close(fd);
  return identity;
}

}  // namespace sim::internal

namespace host::plist {

std::optional<FileIdentity> identityOf(std::string_view path) {
  const std::string real = sim::internal::resolvedString(path);
  if (real.empty()) return std::nullopt;
  return sim::internal::identityOfPath(real, AT_FDCWD);
}

}  // namespace host::plist
