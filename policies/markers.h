// Markers: which sections had a bulletin held back, so that the user can find them later. The
// callers decide whether the indicator and marker options want these at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvessa::policies {

enum class MarkerStores {
  File,                // the settings file only (the lock-screen list)
  FileAndPreferences,  // also the preference domain's any-host scope (banners)
};

// Shows the "Noti" image, sets the section's marker true and posts the change notification. A
// section of none, or one whose marker key the settings file cannot carry, leaves no marker; the
// image and the post still follow.
void markHeldBack(std::optional<std::string_view> section, MarkerStores stores);

// Shows the "Orvessa" image, removes every marker from the settings file and from the
// preference domain's current-host scope, rewrites the file (also when it held no marker) and
// posts. A missing or unreadable file is neither created nor touched; the image and the post
// still follow.
void clearMarkers();

}  // namespace orvessa::policies
