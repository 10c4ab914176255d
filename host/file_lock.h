// Advisory locks that keep the project's own writers of a shared file from losing each other's
// changes: a read-modify-write holds the lock of its file from the read to the rename.
#pragma once

#include <string_view>

namespace host::files {

// Holds the lock of the file at the system path `path` (kept in "<path>.lock", beside it) for its
// own lifetime. Waits while another process holds it, at most a few seconds: a writer that stopped
// without ending must not freeze the home screen, so after that the holder goes on without the
// lock (held() is false) and replaces the file only while it is still the one it read. The lock dies with the process that held it, killed or not. Nested
// locks of the same file in one process are one lock, released by the outermost. A lock whose
// file cannot be made (no folder, no permission, a link planted there) is not held either.
// Writers that take no lock (a settings pane of someone else's) are not kept out.
// A writer that went on without the lock replaces the file only while it is still the one it read
// (host::plist::writeDictionaryIfUnchanged); when another writer came in between, it reads again
// and redoes its change, at most this many times in all.
inline constexpr int kLocklessAttempts = 8;

class WriteLock {
 public:
  explicit WriteLock(std::string_view path);
  ~WriteLock();
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  bool held() const { return slot_ >= 0; }

 private:
  int slot_ = -1;  // the process's entry for this file; -1 when not held
};

}  // namespace host::files
