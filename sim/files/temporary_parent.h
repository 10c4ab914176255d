// Where a run's temporary device is made.
#pragma once

#include <filesystem>

namespace sim::cli {

// $TMPDIR when the user set it; otherwise the memory-backed /dev/shm when this user may write
// there (a temporary device dies with its run, so nothing of it need reach a disk, and every
// rename and lookup is cheaper there); otherwise the system's temporary folder.
std::filesystem::path temporaryDeviceParent();

}  // namespace sim::cli
