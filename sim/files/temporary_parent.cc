#include "sim/files/temporary_parent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace sim::cli {

std::filesystem::path temporaryDeviceParent() {
  if (const char* chosen = std::getenv("TMPDIR"); chosen && *chosen) return chosen;
  struct stat info {};
  // A sticky folder (as /tmp is): nobody else can remove or replace what this user makes in it.
  if (::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0 &&
      ::access("/dev/shm", W_OK | X_OK) == 0)
    return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

}  // namespace sim::cli
