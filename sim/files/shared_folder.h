// Links and FIFOs that another user may have planted in a folder shared with others (/tmp): the
// rule the kernel's protected_symlinks and protected_fifos apply, checked by the tools themselves
// because those settings may be off.
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace sim::cli {

// `entry` (the lstat of `path`) lies in a sticky folder that others may write, and belongs neither
// to this user nor to the folder's owner.
bool plantedInSharedFolder(const std::filesystem::path& path, const struct stat& entry);

}  // namespace sim::cli
