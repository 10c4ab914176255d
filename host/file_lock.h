// Advisory locks that keep the project's own writers of a shared file from losing each other's
// changes: a read-modify-write holds the lock of its file from the read to the rename.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace host::files {

// How long a writer waits for a lock that another process holds is the process's patience, which
// the platform knows from the kind of process. A live holder keeps a lock for milliseconds; one
// that is stopped (a debugger, a suspended app, Ctrl-Z) keeps it until it goes on.
//
// The home screen must answer the user and its watchdog, so its writers share a budget per turn of
// its main thread (one hooked call from the system, one delivered notification, one fired timer):
// all the waits of a turn take at most kHomeScreenLockBudget together, and once a wait has run out
// the turn's later locks are only tried, never waited for. Each new turn has the whole budget
// again. A lock taken outside any turn has a budget of its own.
inline constexpr std::chrono::milliseconds kHomeScreenLockBudget{20};
// Every other process (the settings pane and the tools, a switch panel of its own) waits at most
// this long for each lock.
inline constexpr std::chrono::seconds kLongestLockWait{5};

// Holds the lock of the file at the system path `path` (kept in "<path>.lock", beside it) for its
// own lifetime. Waits while another process holds it, within the process's patience (above); after
// that the holder goes on without the lock (held() is false). The lock dies with the process that
// held it, killed or not. Nested locks of the same file in one process are one lock, released by
// the outermost, which waits for nothing. A lock whose file cannot be made (no folder, no
// permission, a link planted there: never followed) is not held either.
// Writers that take no lock (a settings pane of someone else's) are not kept out.
// Every writer replaces the file only while it is still the one it read
// (host::plist::writeDictionaryIfUnchanged): a writer that went on without the lock may have
// written in between, even while another holds it. The platform makes that check and the rename
// one step among the project's writers, so two of them never both find the file they read. A
// writer that finds so reads again and redoes its change, at most rewriteAttempts() times in all.
// The change it redoes must therefore do nothing but change the dictionary: whatever else it causes
// (other stores, posts, the indicator) comes once, after the write.
//
// Each lost try means another writer stored its change, so redoing never goes round in circles.
// The home screen redoes on its main thread and gives up sooner; every other process (the settings
// pane and the tools) keeps trying longer, since under load the home screen writes without the lock
// often and would otherwise beat a slow holder every time.
inline constexpr int kHomeScreenRewriteAttempts = 8;
inline constexpr int kRewriteAttempts = 64;
// The attempts of the process this runs in.
int rewriteAttempts();

class WriteLock {
 public:
  explicit WriteLock(std::string_view path);
  ~WriteLock();
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  bool held() const { return slot_ >= 0; }
  // For a writer that waited the lock out: one more try, never waiting, just before it writes.
  // The holder it waited for is often done by then (a slow machine, not a stopped holder), and
  // with the lock no other writer of the project's can rename between its check and its rename.
  // True when held.
  bool tryNow();

 private:
  std::string path_;
  int slot_ = -1;             // the process's entry for this file; -1 when not held
  bool gaveUp_ = false;       // another process held it longer than this one's patience
  bool noFile_ = false;       // the lock file could not be made
};

}  // namespace host::files
