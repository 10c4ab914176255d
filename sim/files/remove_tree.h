// Removing a device's files without ever following a link: every step is reached from its folder's
// descriptor, a link is removed as the entry it is, and nothing outside the tree is touched even
// when someone swaps a folder for a link while the walk runs.
#pragma once

#include <functional>
#include <string>

namespace sim::cli {

// Removes the entry `name` of the folder open as `dirFd`, and all below it when it is a folder.
// False, with `reason` naming the first entry that could not go, when anything is left.
bool removeTreeAt(int dirFd, const std::string& name, std::string* reason);

// Removes every entry of the folder open as `dirFd` that `keep` does not name.
bool removeEntriesAt(int dirFd, const std::function<bool(const std::string&)>& keep, std::string* reason);

}  // namespace sim::cli
