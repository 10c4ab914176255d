/*
 * Removes trees by name under an open folder descriptor, so a link is unlinked as itself and never
 * entered. Removal goes on past a failure, and only the first failure's message is kept in reason.
 */
#include "sim/files/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sim::cli {
namespace {

bool failed(std::string* reason, const std::string& name, int error) {
  // Only the first failure's message is kept: a reason that is already set is left as it is.
  if (reason && reason->empty()) *reason = "cannot remove " + name + ": " + std::strerror(error);
  return false;
}

}  // namespace

bool removeEntriesAt(int dirFd, const std::function<bool(const std::string&)>& keep, std::string* reason) {
  // The names first: removing while reading a folder may skip entries.
  const int listFd = ::dup(dirFd);
  // closedir closes the dup, not the caller's descriptor; the dup shares the caller's read
  // position, hence the rewinddir below.
  DIR* folder = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!folder) {
    if (listFd >= 0) ::close(listFd);
    return failed(reason, "a folder's entries", errno);
  }
  ::rewinddir(folder);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && !(keep && keep(name))) names.push_back(name);
  }
  ::closedir(folder);
  bool all = true;
  // removeTreeAt is called before the && so that one failure does not stop the rest.
  for (const std::string& name : names) all = removeTreeAt(dirFd, name, reason) && all;
  return all;
}

bool removeTreeAt(int dirFd, const std::string& name, std::string* reason) {
  if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  // A folder makes unlinkat fail with EISDIR (Linux) or EPERM; any other error means the entry
  // stays.
  if (errno != EISDIR && errno != EPERM) return failed(reason, name, errno);
  // A folder: O_NOFOLLOW, so that one swapped for a link since is not entered.
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed(reason, name, errno);
  const bool emptied = removeEntriesAt(fd, nullptr, reason);
  ::close(fd);
  if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return failed(reason, name, errno);
  return emptied;
}

}  // namespace sim::cli
