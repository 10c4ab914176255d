// Name-only notifications between the simulated processes of one device.
//
// A post bumps a per-name counter kept in a shared file, then wakes every observing process with a
// one-byte datagram. Delivery compares counters, so the datagrams only mean "look now": merged,
// refused or dropped wake-ups never lose a post.
#include "host/notify.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

#include "sim/platform/internal.h"
#include "sim/platform/sim.h"

namespace sim {
namespace {

using Counter = uint64_t;
static_assert(std::atomic_ref<Counter>::is_always_lock_free, "counters are shared between processes");

struct Observer {
  Counter* counter;
  host::notify::Callback callback;
  Counter seen;
};

struct State {
  std::mutex mutex;
  std::string folder;  // <root>/.sim/notify, once known
  std::map<std::string, Counter*, std::less<>> counters;
  std::vector<Observer> observers;
  int socket = -1;
  pid_t socketOwner = 0;  // a forked copy of the process must not use or remove its parent's socket
  std::string socketPath;
};

State& state() {
  static State instance;
  return instance;
}

const std::string& folder(State& s) {
  if (s.folder.empty()) {
    s.folder = (deviceRoot() / internal::platformFolderName() / "notify").string();
  }
  return s.folder;
}

bool makeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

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

// The mapped counter of `name`, made when `create`; nullptr when absent or unusable.
Counter* counterFor(State& s, std::string_view name, bool create) {
  if (auto found = s.counters.find(name); found != s.counters.end()) return found->second;
  if (name.empty()) return nullptr;
  std::string path = folder(s) + "/names";
  if (create && !(makeFolder(folder(s)) && makeFolder(path))) return nullptr;
  std::vector<std::string> parts = counterParts(name);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    path += "/" + parts[i];
    if (create && !makeFolder(path)) return nullptr;
  }
  path += "/" + parts.back();
  // O_NONBLOCK: something other than a file at that name must not hang us in open.
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return nullptr;
  struct stat info {};
  void* mapped = MAP_FAILED;
  // Growing to 8 bytes zero-fills, and a file that already has them keeps its count, so every
  // process that finds it short may do it.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      (info.st_size >= static_cast<off_t>(sizeof(Counter)) || ::ftruncate(fd, sizeof(Counter)) == 0)) {
    mapped = ::mmap(nullptr, sizeof(Counter), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  ::close(fd);
  if (mapped == MAP_FAILED) return nullptr;
  Counter* counter = static_cast<Counter*>(mapped);
  s.counters.emplace(std::string(name), counter);
  return counter;
}

Counter load(Counter* counter) { return std::atomic_ref<Counter>(*counter).load(); }

// A socket address for `name` in the folder open as `dirFd`. Through /proc when the full path does
// not fit in sun_path (deep device roots).
bool socketAddress(const std::string& dirPath, int dirFd, const char* name, sockaddr_un& address,
                   socklen_t& length) {
  std::string path = dirPath + "/" + name;
  if (path.size() >= sizeof(address.sun_path)) path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
  if (path.size() >= sizeof(address.sun_path)) return false;
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

void closeSocket(State& s) {
  if (s.socket < 0) return;
  ::close(s.socket);
  if (s.socketOwner == ::getpid()) ::unlink(s.socketPath.c_str());
  s.socket = -1;
  s.socketPath.clear();
}

// This process's wake-up socket in procs/, made on first need. It is bound under a name posters
// skip and only then renamed into view: a poster that found a path not yet bound would take it
// for a dead process's and remove it.
bool ensureSocket(State& s) {
  if (s.socket >= 0 && s.socketOwner == ::getpid()) return true;
  closeSocket(s);  // inherited through fork: leave the file to its owner
  std::string procs = folder(s) + "/procs";
  if (!makeFolder(folder(s)) || !makeFolder(procs)) return false;
  int dirFd = ::open(procs.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != sizeof random) random = static_cast<uint64_t>(::time(nullptr));
  char base[64];
  std::snprintf(base, sizeof base, "%d-%016llx", static_cast<int>(::getpid()), static_cast<unsigned long long>(random));
  std::string pending = std::string(base) + ".new", final = std::string(base) + ".sock";

  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address;
  socklen_t length = 0;
  bool ok = fd >= 0 && socketAddress(procs, dirFd, pending.c_str(), address, length) &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  if (ok) {
    ::fchmodat(dirFd, pending.c_str(), 0600, 0);
    ok = ::renameat(dirFd, pending.c_str(), dirFd, final.c_str()) == 0;
    if (!ok) ::unlinkat(dirFd, pending.c_str(), 0);
  }
  ::close(dirFd);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  s.socket = fd;
  s.socketOwner = ::getpid();
  s.socketPath = procs + "/" + final;
  return true;
}

// One byte to every observing process, this one included.
void wakeAll(State& s) {
  std::string procs = folder(s) + "/procs";
  DIR* dir = ::opendir(procs.c_str());
  if (!dir) return;  // nobody has observed anything yet
  // A fresh sender each time: a long-lived one would fill its send buffer with wake-ups queued at
  // processes that do not drain, and then fail to reach the ones that do. With a fresh one, EAGAIN
  // only means the receiver's queue is full, so a wake-up is already pending there.
  int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sender >= 0) {
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name.size() < 5 || name.substr(name.size() - 5) != ".sock") continue;
      sockaddr_un address;
      socklen_t length = 0;
      if (!socketAddress(procs, ::dirfd(dir), entry->d_name, address, length)) continue;
      const char byte = 0;
      if (::sendto(sender, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length) < 0 &&
          errno == ECONNREFUSED) {
        ::unlinkat(::dirfd(dir), entry->d_name, 0);  // its process is gone
      }
    }
    ::close(sender);
  }
  ::closedir(dir);
}

// Empties the socket. A wake-up carries nothing but "look now", so who sent it does not matter:
// other users cannot reach it anyway (notify/ is 0700, the socket 0600), and a stray one only
// costs a look at the counters, which other users cannot open.
void drain(State& s) {
  char bytes[64];
  while (::recv(s.socket, bytes, sizeof bytes, MSG_DONTWAIT) >= 0 || errno == EINTR) {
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
  closeSocket(s);
  for (auto& [name, counter] : s.counters) ::munmap(counter, sizeof(Counter));
  s.counters.clear();
  s.observers.clear();
  s.folder.clear();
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
    observer.seen = now;
    host::notify::Callback callback = observer.callback;
    lock.unlock();
    callback();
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
  s.observers.push_back({counter, callback, sim::load(counter)});
}

void post(std::string_view name) {
  sim::State& s = sim::state();
  std::lock_guard lock(s.mutex);
  if (!sim::attached()) return;
  sim::Counter* counter = sim::counterFor(s, name, true);
  if (!counter) return;
  std::atomic_ref<sim::Counter>(*counter).fetch_add(1);
  sim::wakeAll(s);
}

}  // namespace host::notify
