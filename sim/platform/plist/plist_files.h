// The property-list file operations that the platform's own files (.sim/device.plist) share with
// host::plist. Not for use outside sim/platform.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/plist.h"

namespace sim::internal {

// The reader's bounds. They refuse only what is absurd for a settings file: a file of 16 MiB,
// nesting 512 levels deep, or 2,000,000 values (each reference to a shared binary object counted).
inline constexpr size_t kMaxFileBytes = 16u << 20;
inline constexpr size_t kMaxDepth = 512;
inline constexpr uint64_t kMaxNodes = 2'000'000;

// What can carry a text: valid UTF-8 goes into the binary form; XML also needs it free of the
// control characters and non-characters that XML 1.0 forbids.
struct TextForms {
  bool valid;
  bool xml;
};
TextForms textForms(std::string_view text);

// Whether the reader accepts these bytes' shape (bounds, and for binary files every offset and
// reference in range); the writer checks its own output with the same functions.
bool xmlShapeIsSafe(std::string_view text);
bool binaryShapeIsSafe(std::string_view bytes);

// The regular file `name` in the folder `dirFd`, opened without following a link and without
// blocking on a FIFO. Nothing when it is absent or not a regular file; otherwise its bytes, or
// nothing with `reason` set when it cannot be read or is larger than the reader's bound.
std::optional<std::string> readFileAt(int dirFd, const std::string& name, std::string* reason = nullptr);

// The file at `path` on this machine, links followed as the system's reader follows them; the rest
// as readFileAt.
// With `identity`, the identity of the file read, as it stood after the read.
std::optional<std::string> readPathFile(const std::string& path, std::string* reason = nullptr,
                                        host::plist::FileIdentity* identity = nullptr);

// Counts a read of the property-list file at the system path, for sim::fileReads.
void countRead(std::string_view systemPath);

// Whether the file's times tell its versions apart (the writer's fine stamp was kept); where they
// do not, an identity carries a checksum of the bytes (file_identity.cc).
bool timesTellVersionsApart(const struct stat& info);
// The identity of an open file, its bytes read where the times are coarse (pread: the offset is
// kept); with `bytesRead`, the bytes just read from it are hashed instead.
host::plist::FileIdentity identityOfOpenFile(int fd);
host::plist::FileIdentity identityOfOpenFile(int fd, std::string_view bytesRead);
// The identity of the file at `path` (relative to `dirFd`, or AT_FDCWD), links followed unless
// `followLinks` is false (then a link's own); nothing when there is none.
std::optional<host::plist::FileIdentity> identityOfPath(const std::string& path, int dirFd, bool followLinks = true);

// The property list in `bytes`, parsed behind the same guards as every file the platform reads
// (size, nesting, node count, binary offsets). nullptr when refused; the caller frees the result
// with plist_free.
void* parseGuarded(std::string_view bytes, std::string* reason = nullptr);

// The bytes a writer puts in place for the dictionary `root` (a plist_t): XML, or the binary form
// when XML cannot carry a string or would pass the reader's bounds; checked against those bounds.
// Nothing, with `reason`, when a string is not valid UTF-8 or no form would read back.
// `flatForm` (if given) says whether the bytes are the flat XML form of plist_flat_xml.h.
std::optional<std::string> serialisedDictionary(const void* root, std::string* reason = nullptr,
                                                bool* flatForm = nullptr);

// Replaces `name` in the folder `dirFd` atomically with `bytes`: a uniquely named temporary file
// in that folder, written, flushed and renamed over it (a link planted at `name` is replaced, not
// followed). `mode` is the new file's permission. False, with `reason`, when any step fails; the
// old file is then as it was. Without `durable`, nothing is flushed to disk: for state that lives
// only as long as the device's processes, where a crash loses nothing worth keeping.
enum class Durability { Flushed, ProcessesOnly };
// With `identity`, the identity of the new file once it is in place.
// With `onlyOver`, for a read-modify-write: the rename happens only while `name` is still the file
// the writer read (no file at all, when `file` is none), checked just before it; otherwise nothing
// is replaced and `changed` is set, so the writer can read again.
struct OnlyOver {
  std::optional<host::plist::FileIdentity> file;
  bool changed = false;
};
bool replaceFileAt(int dirFd, const std::string& name, std::string_view bytes, mode_t mode, std::string* reason = nullptr,
                   Durability durability = Durability::Flushed, host::plist::FileIdentity* identity = nullptr,
                   OnlyOver* onlyOver = nullptr);

// replaceFileAt for bytes too many to hold at once: `fill` writes them to the new file's
// descriptor and returns false (with errno set) when it cannot. Flushed; no identity.
bool replaceFileFilledAt(int dirFd, const std::string& name, const std::function<bool(int fd)>& fill, mode_t mode,
                         std::string* reason = nullptr);

// While one lives, no other writer of the project's is between its check and its rename of `name`
// in the folder `dirFd`. A writer that went on without the write lock (a holder stopped) would
// otherwise share that moment with the lock's holder: both find the file they read, both rename,
// and the first change is lost. A byte-range lock on "<name>.lock" (apart from the write lock's
// flock on it), held for microseconds; a holder stopped within them is waited for at most
// host::files::kHomeScreenLockBudget, then gone on without. A link at "<name>.lock" is not followed.
class RenameSection {
 public:
  RenameSection(int dirFd, const std::string& name);
  ~RenameSection();
  RenameSection(const RenameSection&) = delete;
  RenameSection& operator=(const RenameSection&) = delete;

 private:
  int fd_ = -1;
};

// The folder `relative` below the device root, opened step by step without following a link.
// -1 when any step is missing, a link, or not a folder.
int openFolderInsideRoot(std::string_view relative);

// A system path as its folder below the device root and its file's name, ".." stopping at the
// root; false when it names no file (empty, ".", "..", a folder's trailing slash).
bool splitInside(std::string_view systemPath, std::string& folder, std::string& name);

}  // namespace sim::internal
