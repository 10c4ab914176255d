/*
 * An entry counts as planted when its parent ("." for a bare name) is sticky and world-writable
 * and the entry belongs to neither this effective user nor the parent's owner; a parent that
 * cannot be stat'ed means not planted.
 */
#include "sim/files/shared_folder.h"

#include <unistd.h>

namespace sim::cli {

bool plantedInSharedFolder(const std::filesystem::path& path, const struct stat& entry) {
  struct stat folder {};
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  return ::stat(parent.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) &&
         entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}

}  // namespace sim::cli
