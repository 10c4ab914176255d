// Advisory locks that keep the project's own writers of a shared file from losing each other's
// changes: a read-modify-write holds the lock of its file from the read to the rename.
#pragma once

#include <string>
#include <string_view>

namespace host::files {

// Holds the lock of the file at the system path `path` (kept in "<path>.lock", beside it) for its
// own lifetime. Waits while another process holds it, at most a few seconds: a writer that stopped
// without ending must not freeze the home screen, so after that the holder goes on without the
// lock (held() is false); like every writer, it replaces the file only while it is the one it read. The lock dies with the process that held it, killed or not. Nested
// locks of the same file in one process are one lock, released by the outermost. A lock whose
// file cannot be made (no folder, no permission, a link planted there) is not held either.
// Writers that take no lock (a settings pane of someone else's) are not kept out.
// Every writer replaces the file only while it is still the one it read
// (host::plist::writeDictionaryIfUnchanged): a writer that went on without the lock may have
// written in between, even while another holds it. A writer that finds so reads again and redoes
// its change, at most this many times in all.
inline constexpr int kRewriteAttempts = 8;

class WriteLock {
 public:
  explicit WriteLock(std::string_view path);
  ~WriteLock();
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  bool held() const { return slot_ >= 0; }
  // For a writer that waited the lock out: one more try, without waiting, just before it writes.
  // The holder it waited for is often done by then (a slow machine, not a stopped holder), and
  // with the lock no other writer of the project's can rename between its check and its rename.
  // True when held.
  bool tryNow();

 private:
  std::string path_;
  int slot_ = -1;  // the process's entry for this file; -1 when not held
};

}  // namespace host::files
