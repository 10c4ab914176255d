// The lock of the one simulator that runs a device's home screen.
#pragma once

#include <filesystem>

namespace sim {

// The lock of the one simulator that runs a device's home screen: a file in the device's .sim,
// opened without following a link, held (flock) for as long as this object lives and released by
// the system when its process dies. Other processes of the device (the settings pane, the switch
// panel) take no part in it.
class DeviceLock {
 public:
  // Tries to take the lock of the device at `root` without waiting. Throws std::runtime_error
  // when the device's platform folder cannot be opened or the lock file is not a plain file.
  explicit DeviceLock(const std::filesystem::path& root);
  ~DeviceLock();
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  bool held() const { return fd_ >= 0; }
  // When not held: the process that holds it (0 when it cannot be told).
  long holder() const { return holder_; }

 private:
  int fd_ = -1;
  long holder_ = 0;
};
// The process holding the device's lock now; 0 when none (or no device).
long deviceLockHolder(const std::filesystem::path& root);

}  // namespace sim
