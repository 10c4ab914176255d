// Starting and ending the simulated process of a device in this OS process.
#pragma once

#include <filesystem>
#include <string_view>

namespace sim {

// Starts a simulated process of the device at `root` in this OS process. Everything of the
// process before (classes, observers, timers, pending preferences, status-bar items) ends first.
void attachProcess(const std::filesystem::path& root, std::string_view processName);
// Ends the simulated process: its classes, observers, timers, pending preferences and status-bar
// items are gone; the device's files stay.
void endProcess();

}  // namespace sim
