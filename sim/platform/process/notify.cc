// Name-only notifications between the simulated processes of one device.
//
// A post bumps a per-name counter kept in a shared file, then wakes every other observing process
// with a one-byte datagram (the poster's own observers run when its loop next delivers). Delivery compares counters, so the datagrams only mean "look now": merged,
// refused or dropped wake-ups never lose a post.
//
// A post is on the path of every settings change, so it makes few system calls: posters keep the
// list of sockets from their last look at procs/ and look again only when a shared generation
// counter shows that a socket was added since; every wake-up goes out in one sendmmsg, and a
// receiver drains its socket in one recvmmsg.
//
// The folders (notify/, names/, procs/) are opened once, at attach, without following a link and
// checked to be this user's and closed to everyone else; from then on every file is made, opened
// or removed relative to those descriptors, so a link swapped in later is never followed, and the
// checks cost nothing per post.
#include "host/notify.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/call_record.h"
#include "sim/platform/process/notifications.h"
#include "sim/platform/process/platform_events.h"
#include "sim/platform/process/private_folder.h"
#include "sim/platform/process/turn.h"

namespace sim {
namespace {

using Counter = uint64_t;
static_assert(std::atomic_ref<Counter>::is_always_lock_free, "counters are shared between processes");

struct Observer {
  Counter* counter;
  host::notify::Callback callback;
  Counter seen;
  std::string name;  // for the event watcher: which posts a delivery covers
};

struct State {
  std::mutex mutex;
  // names/ and procs/, opened and checked at attach; -1 while no process is attached.
  int namesFd = -1;
  int procsFd = -1;
  // How socket addresses in procs/ begin. Through the descriptor ("/proc/self/fd/N/"), the folder
  // checked at attach whatever was renamed since (the folder's path where /proc is not mounted);
  // by path ("<root>/.sim/notify/procs/"), a lookup the kernel makes faster, for wake-ups only.
  std::string procsThroughFd;
  std::string procsPath;
  std::map<std::string, Counter*, std::less<>> counters;
  std::vector<Observer> observers;
  int socket = -1;
  pid_t socketOwner = 0;  // a forked copy of the process must not use or remove its parent's socket
  std::string socketName;  // in procs/
  // The sockets in procs/ as of the last look, and the generation counter's value then.
  Counter* generation = nullptr;
  bool peersKnown = false;
  Counter peersGeneration = 0;
  std::vector<std::string> peers;
  // The next post's sender, made after the last post's wake-ups went out.
  int spareSender = -1;
  pid_t spareOwner = 0;
};

// This process's id without a system call per use; a forked child learns its own at the fork.
pid_t cachedPid = ::getpid();
void refreshPid() { cachedPid = ::getpid(); }
[[maybe_unused]] const int pidFollowsFork = ::pthread_atfork(nullptr, nullptr, &refreshPid);
pid_t selfPid() { return cachedPid; }

State& state() {
  static State instance;
  return instance;
}

// The counter's path below names/. Hex means no name can choose another file ("/", ".."). Names
// too long for one file name go on in sub-folders ending ".d", which no hex counter name can.
std::vector<std::string> counterParts(std::string_view name) {
  constexpr size_t kPart = 240;
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(name.size() * 2);
  for (unsigned char c : name) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  std::vector<std::string> parts;
  while (hex.size() > kPart) {
    parts.push_back(hex.substr(0, kPart) + ".d");
    hex.erase(0, kPart);
  }
  parts.push_back(hex);
  return parts;
}

// An 8-byte counter file `name` in the folder `dirFd` mapped into the process, made when `create`;
// nullptr when absent or unusable. Only this user's own file counts: a file that others may write
// could carry their posts.
Counter* mapCounter(int dirFd, const char* name, bool create) {
  // O_NONBLOCK: something other than a file at that name must not hang us in open.
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
  int fd = ::openat(dirFd, name, flags, 0600);
  if (fd < 0) return nullptr;
  struct stat info {};
  void* mapped = MAP_FAILED;
  // Growing to 8 bytes zero-fills, and a file that already has them keeps its count, so every
  // process that finds it short may do it.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
      (info.st_size >= static_cast<off_t>(sizeof(Counter)) || ::ftruncate(fd, sizeof(Counter)) == 0)) {
    mapped = ::mmap(nullptr, sizeof(Counter), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  ::close(fd);
  if (mapped == MAP_FAILED) return nullptr;
  return static_cast<Counter*>(mapped);
}

// The sub-folder `name` of `dirFd` for long names, made when `create`; -1 when absent, a link, or
// not this user's.
int openSubFolder(int dirFd, const char* name, bool create) {
  if (create && ::mkdirat(dirFd, name, 0700) != 0 && errno != EEXIST) return -1;
  const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (fd >= 0 && (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The mapped counter of `name`, made when `create`; nullptr when absent or unusable.
Counter* counterFor(State& s, std::string_view name, bool create) {
  if (auto found = s.counters.find(name); found != s.counters.end()) return found->second;
  if (name.empty() || s.namesFd < 0) return nullptr;
  std::vector<std::string> parts = counterParts(name);
  int dirFd = s.namesFd;
  for (size_t i = 0; dirFd >= 0 && i + 1 < parts.size(); ++i) {
    const int next = openSubFolder(dirFd, parts[i].c_str(), create);
    if (dirFd != s.namesFd) ::close(dirFd);
    dirFd = next;
  }
  if (dirFd < 0) return nullptr;
  Counter* counter = mapCounter(dirFd, parts.back().c_str(), create);
  if (dirFd != s.namesFd) ::close(dirFd);
  if (!counter) return nullptr;
  s.counters.emplace(std::string(name), counter);
  return counter;
}

Counter load(Counter* counter) { return std::atomic_ref<Counter>(*counter).load(); }

// Raised by every process that puts a socket into procs/, after the socket is in place. It sits
// among the names' counters under a name that no hex name can take.
Counter* generationCounter(State& s) {
  if (!s.generation && s.namesFd >= 0) s.generation = mapCounter(s.namesFd, "procs-generation", true);
  return s.generation;
}

// The socket address of `name` in procs/. Binding, which makes a file, and probing a socket before
// it is removed go through the descriptor. Wake-ups go by path, which costs the kernel less per
// message than the lookup through /proc: a link swapped in after attach could only carry a byte
// that says nothing to some other socket, never make, change or remove a file.
bool socketAddress(const State& s, std::string_view name, bool throughFd, sockaddr_un& address, socklen_t& length) {
  const std::string* prefix = throughFd ? &s.procsThroughFd : &s.procsPath;
  if (!throughFd && prefix->size() + name.size() >= sizeof(address.sun_path)) prefix = &s.procsThroughFd;  // deep roots
  const size_t size = prefix->size() + name.size();
  if (prefix->empty() || size >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, prefix->data(), prefix->size());
  std::memcpy(address.sun_path + prefix->size(), name.data(), name.size());
  address.sun_path[size] = '\0';
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + 1);
  return true;
}

// Whether the socket `name` in procs/ (the folder checked at attach) has no process behind it.
bool isDeadSocket(const State& s, const std::string& name) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!socketAddress(s, name, true, address, length)) return false;
  const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool dead = ::connect(probe, reinterpret_cast<sockaddr*>(&address), length) != 0 && errno == ECONNREFUSED;
  ::close(probe);
  return dead;
}

void closeSocket(State& s) {
  if (s.socket < 0) return;
  ::close(s.socket);
  if (s.socketOwner == selfPid() && s.procsFd >= 0) ::unlinkat(s.procsFd, s.socketName.c_str(), 0);
  s.socket = -1;
  s.socketName.clear();
}

// This process's wake-up socket in procs/, made on first need. It is bound under a name posters
// skip and only then renamed into view: a poster that found a path not yet bound would take it
// for a dead process's and remove it.
bool ensureSocket(State& s) {
  if (s.socket >= 0 && s.socketOwner == selfPid()) return true;
  closeSocket(s);  // inherited through fork: leave the file to its owner
  if (s.procsFd < 0) return false;
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != sizeof random) random = static_cast<uint64_t>(::time(nullptr));
  char base[64];
  std::snprintf(base, sizeof base, "%d-%016llx", static_cast<int>(::getpid()), static_cast<unsigned long long>(random));
  std::string pending = std::string(base) + ".new", final = std::string(base) + ".sock";

  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address;
  socklen_t length = 0;
  bool ok = fd >= 0 && socketAddress(s, pending, true, address, length) &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  if (ok) {
    ::fchmodat(s.procsFd, pending.c_str(), 0600, 0);
    ok = ::renameat(s.procsFd, pending.c_str(), s.procsFd, final.c_str()) == 0;
    if (!ok) ::unlinkat(s.procsFd, pending.c_str(), 0);
  }
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  s.socket = fd;
  s.socketOwner = selfPid();
  s.socketName = final;
  // Only now: a poster that still sees the old generation posted before this socket could miss it,
  // and the caller reads its counts after this.
  if (Counter* generation = generationCounter(s)) std::atomic_ref<Counter>(*generation).fetch_add(1);
  return true;
}

// Looks at procs/ again: the sockets there now.
void scanPeers(State& s) {
  s.peers.clear();
  const int scanFd = s.procsFd < 0 ? -1 : ::openat(s.procsFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = scanFd < 0 ? nullptr : ::fdopendir(scanFd);
  if (!dir) {
    if (scanFd >= 0) ::close(scanFd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    // Only sockets: a wake-up never goes through a link to somewhere else.
    if (entry->d_type != DT_SOCK && entry->d_type != DT_UNKNOWN) continue;
    std::string_view name = entry->d_name;
    if (name.size() >= 5 && name.substr(name.size() - 5) == ".sock") s.peers.emplace_back(name);
  }
  ::closedir(dir);
}

// A sender socket that no post has used yet. Made ahead, so that making it is not on the way of
// the wake-ups; a forked copy does not use its parent's.
int takeSender(State& s) {
  int sender = s.spareSender;
  s.spareSender = -1;
  if (sender >= 0 && s.spareOwner != selfPid()) {
    ::close(sender);  // the parent's: this copy only
    sender = -1;
  }
  return sender >= 0 ? sender : ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

void makeSpareSender(State& s) {
  s.spareSender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  s.spareOwner = selfPid();
}

// One byte to every other observing process.
void wakeAll(State& s) {
  // Read before the look: a socket added after it raises the generation past this value.
  Counter* generation = generationCounter(s);
  const Counter now = generation ? load(generation) : 0;
  if (!generation || !s.peersKnown || now != s.peersGeneration) {
    scanPeers(s);
    s.peersKnown = generation != nullptr;
    s.peersGeneration = now;
  }
  if (s.peers.empty()) return;

  std::vector<sockaddr_un> addresses(s.peers.size());
  std::vector<mmsghdr> messages(s.peers.size());
  const char byte = 0;
  iovec payload{const_cast<char*>(&byte), 1};
  // Not this process's own socket (a forked copy's is its parent's): the poster is awake, and its
  // run loop reads the counters before it waits again. A byte to itself would only wake it once
  // more, to find nothing, while the observers it posted for need the processor.
  const std::string* own = s.socketOwner == selfPid() && !s.socketName.empty() ? &s.socketName : nullptr;
  for (size_t i = 0; i < s.peers.size(); ++i) {
    socklen_t length = 0;
    if ((own && s.peers[i] == *own) || !socketAddress(s, s.peers[i], false, addresses[i], length)) length = 0;
    messages[i] = {};
    messages[i].msg_hdr.msg_name = &addresses[i];
    messages[i].msg_hdr.msg_namelen = length;
    messages[i].msg_hdr.msg_iov = &payload;
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  if (std::none_of(messages.begin(), messages.end(), [](const mmsghdr& m) { return m.msg_hdr.msg_namelen != 0; })) return;
  // A fresh sender each time: a long-lived one would fill its send buffer with wake-ups queued at
  // processes that do not drain, and then fail to reach the ones that do. With a fresh one, EAGAIN
  // only means the receiver's queue is full, so a wake-up is already pending there.
  int sender = takeSender(s);
  if (sender < 0) return;
  std::vector<bool> gone(s.peers.size(), false);
  for (size_t next = 0; next < messages.size();) {
    if (messages[next].msg_hdr.msg_namelen == 0) {  // no address fits: skip it, as before
      ++next;
      continue;
    }
    // sendmmsg stops at a failure and reports it only when nothing went out before it, so the
    // failing message leads the next call, which then tells why.
    size_t batch = 1;
    while (next + batch < messages.size() && messages[next + batch].msg_hdr.msg_namelen != 0) ++batch;
    const int sent = ::sendmmsg(sender, &messages[next], static_cast<unsigned>(batch), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      next += static_cast<size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == ECONNREFUSED) {
      // Its process is gone. Removed only once the socket in procs/ itself refuses too: the path
      // may have led elsewhere.
      if (isDeadSocket(s, s.peers[next])) ::unlinkat(s.procsFd, s.peers[next].c_str(), 0);
      gone[next] = true;
    } else if (errno == ENOENT) {
      gone[next] = true;  // its process ended and took its socket along
    }
    ++next;
  }
  ::close(sender);
  makeSpareSender(s);
  for (size_t i = s.peers.size(); i-- > 0;)
    if (gone[i]) s.peers.erase(s.peers.begin() + static_cast<std::ptrdiff_t>(i));
}

// Empties the socket. A wake-up carries nothing but "look now", so who sent it does not matter:
// other users cannot reach it anyway (notify/ is 0700, the socket 0600), and a stray one only
// costs a look at the counters, which other users cannot open.
void drain(State& s) {
  constexpr unsigned kBatch = 64;
  char bytes[kBatch];
  iovec buffers[kBatch];
  mmsghdr messages[kBatch];
  for (unsigned i = 0; i < kBatch; ++i) {
    buffers[i] = {&bytes[i], 1};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = &buffers[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  while (true) {
    const int got = ::recvmmsg(s.socket, messages, kBatch, MSG_DONTWAIT, nullptr);
    if (got < 0 && errno == EINTR) continue;
    if (got < static_cast<int>(kBatch)) return;  // fewer than asked for: the queue is empty
  }
}

}  // namespace

uint64_t postCount(std::string_view name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!attached()) return 0;
  Counter* counter = counterFor(s, name, false);
  return counter ? load(counter) : 0;
}

namespace internal {

void resetNotifications() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  closeSocket(s);  // before procs/ is closed: the socket file is removed through it
  for (auto& [name, counter] : s.counters) ::munmap(counter, sizeof(Counter));
  s.counters.clear();
  s.observers.clear();
  if (s.generation) ::munmap(s.generation, sizeof(Counter));
  s.generation = nullptr;
  s.peersKnown = false;
  s.peers.clear();
  for (int* fd : {&s.namesFd, &s.procsFd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  s.procsThroughFd.clear();
  s.procsPath.clear();
  if (s.spareSender >= 0) ::close(s.spareSender);
  s.spareSender = -1;
}

void openNotifyFolders(int platformFd, const std::filesystem::path& root, PrivateFolder how, bool keep) {
  const std::string notifyPath = std::string(platformFolderName()) + "/notify";
  const int notifyFd = openPrivateFolder(platformFd, root, notifyPath, how);
  int namesFd = -1, procsFd = -1;
  try {
    namesFd = openPrivateFolder(notifyFd, root, notifyPath + "/names", how);
    procsFd = openPrivateFolder(notifyFd, root, notifyPath + "/procs", how);
  } catch (...) {
    ::close(notifyFd);
    if (namesFd >= 0) ::close(namesFd);
    throw;
  }
  ::close(notifyFd);
  if (!keep) {
    ::close(namesFd);
    ::close(procsFd);
    return;
  }
  const std::string path = (std::filesystem::absolute(root).lexically_normal() / notifyPath / "procs").string() + "/";
  // Through this process's descriptor of procs/ where /proc shows it as that folder.
  std::string throughFd = "/proc/self/fd/" + std::to_string(procsFd);
  struct stat viaProc {}, opened {};
  if (::stat(throughFd.c_str(), &viaProc) != 0 || ::fstat(procsFd, &opened) != 0 || viaProc.st_dev != opened.st_dev ||
      viaProc.st_ino != opened.st_ino)
    throughFd = path;
  else
    throughFd += "/";
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (int* fd : {&s.namesFd, &s.procsFd})
    if (*fd >= 0) ::close(*fd);
  s.namesFd = namesFd;
  s.procsFd = procsFd;
  s.procsThroughFd = std::move(throughFd);
  s.procsPath = path;
}

int notifyWakeFd() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.observers.empty()) return -1;
  ensureSocket(s);
  return s.socket;
}

int deliverNotifications() {
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (s.observers.empty()) return 0;
  if (ensureSocket(s)) drain(s);
  // Counters are read after the drain: a post whose wake-up was drained already shows here, and
  // one whose wake-up comes later makes the socket readable again.
  int runs = 0;
  // By index and without the lock while a callback runs: callbacks may observe, post or even end
  // the process.
  for (size_t i = 0; i < s.observers.size(); ++i) {
    Observer& observer = s.observers[i];
    Counter now = load(observer.counter);
    if (now == observer.seen) continue;
    const Counter first = observer.seen + 1;
    observer.seen = now;
    host::notify::Callback callback = observer.callback;
    const std::string name = watchingPlatformEvents() ? observer.name : std::string();
    lock.unlock();
    if (watchingPlatformEvents()) {
      PlatformEvent delivery;
      delivery.kind = PlatformEvent::Kind::Delivery;
      delivery.text = name;
      delivery.first = first;
      delivery.last = now;
      tellPlatformEvent(delivery);
    }
    {
      const Turn turn;
      callback();
    }
    lock.lock();
    ++runs;
  }
  return runs;
}

}  // namespace internal
}  // namespace sim

namespace host::notify {

void addObserver(std::string_view name, Callback callback) {
  sim::State& s = sim::state();
  std::lock_guard lock(s.mutex);
  if (!sim::attached() || !callback) return;
  // The socket is in place before the count is read: a post that the count misses sees the socket.
  // Without one the observer still runs whenever the loop delivers, it just is not woken.
  sim::ensureSocket(s);
  sim::Counter* counter = sim::counterFor(s, name, true);
  if (!counter) return;
  s.observers.push_back({counter, callback, sim::load(counter), std::string(name)});
}

void post(std::string_view name) {
  if (sim::internal::recordingPlatformCalls()) sim::internal::notePlatformCall("posted " + std::string(name));
  sim::State& s = sim::state();
  sim::Counter number = 0;
  {
    std::lock_guard lock(s.mutex);
    if (!sim::attached()) return;
    sim::Counter* counter = sim::counterFor(s, name, true);
    if (!counter) return;
    number = std::atomic_ref<sim::Counter>(*counter).fetch_add(1) + 1;
    sim::wakeAll(s);
  }
  if (sim::watchingPlatformEvents()) {
    sim::PlatformEvent event;
    event.kind = sim::PlatformEvent::Kind::Post;
    event.text = name;
    event.first = event.last = number;
    sim::internal::tellPlatformEvent(event);
  }
}

}  // namespace host::notify
