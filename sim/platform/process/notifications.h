// Notifications between the processes of a device: what was posted, and delivery to this process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "sim/platform/process/private_folder.h"

namespace sim {

// How many times `name` has been posted on this device, by any process.
uint64_t postCount(std::string_view name);

}  // namespace sim

// For the platform's own rooms.
namespace sim::internal {

// Notifications: a descriptor that becomes readable when a post may have arrived (-1 when there
// is none yet), and delivery of whatever arrived. Returns the number of observer runs.
int notifyWakeFd();
int deliverNotifications();

// The notification folders below the platform folder open as `platformFd`, opened and checked as
// openPrivateFolder does (throwing the same way). With `keep` this process's notifications use
// them from now on; the device's process attaches with it.
void openNotifyFolders(int platformFd, const std::filesystem::path& root, PrivateFolder how, bool keep);

void resetNotifications();

}  // namespace sim::internal
