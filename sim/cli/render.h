// Text pictures of what the simulated phone shows.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "settings/snapshot.h"
#include "sim/device/home_screen.h"
#include "sim/platform/sim.h"

namespace sim::cli {

struct Style {
  bool colour = false;
  std::string bold(const std::string& text) const { return colour ? "\033[1m" + text + "\033[0m" : text; }
  std::string dim(const std::string& text) const { return colour ? "\033[2m" + text + "\033[0m" : text; }
  std::string green(const std::string& text) const { return colour ? "\033[32m" + text + "\033[0m" : text; }
  std::string red(const std::string& text) const { return colour ? "\033[31m" + text + "\033[0m" : text; }
};

// The status bar with the icon at its side, or without it when absent or hidden.
std::string drawStatusBar(const std::optional<StatusIcon>& icon, const Style& style);

// The snapshot's flags that are on, positionType and the four lists.
std::string describeSnapshot(const orvessa::settings::SettingsSnapshot& snapshot, const Style& style);

// The screens that changed between two moments: lock screen, notification centre, banners,
// ringer and playback. Empty when none did.
std::string drawScreens(const device::PhoneState& before, const device::PhoneState& after, const Style& style);

// The alert on top (the oldest) as a box with its buttons by index; a line when none is left.
std::string drawAlert(const std::vector<AlertOnScreen>& alerts, const Style& style);

// One line: the mode, the flags that are on, and the lists' sizes.
std::string snapshotLine(const orvessa::settings::SettingsSnapshot& snapshot);

// Every key of a property-list file with its value as text; empty when the file cannot be read.
using FileEntries = std::map<std::string, std::string>;
FileEntries readEntries(std::string_view systemPath);
// "+ key = value", "- key", "~ key = old -> new" lines; empty when nothing changed.
std::string diffEntries(const FileEntries& before, const FileEntries& after, const Style& style);

}  // namespace sim::cli
