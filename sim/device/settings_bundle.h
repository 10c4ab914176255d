// The settings pane's bundle as the demo device ships it: only its English string table, which
// holds the texts of the deliverables' alerts.
#pragma once

#include <filesystem>

namespace sim::device {

// Writes "/Library/PreferenceBundles/Orvessa.bundle/en.lproj/Localizable.strings" inside the
// device at `root`, replacing one that is there. Throws std::runtime_error when it cannot.
void installSettingsBundle(const std::filesystem::path& root);

}  // namespace sim::device
