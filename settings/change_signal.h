// The notifications that tell the processes sharing the settings file about changes.
#pragma once

#include <string_view>

namespace orvessa::settings {

// The change notification: observers rebuild what they know from the settings file.
inline constexpr std::string_view kChangeNotification = "org.tallowgate.orvessa.preferences-changed";
// Comes from the settings pane: the translator file is refreshed.
inline constexpr std::string_view kTranslatorNotification = "org.tallowgate.orvessa.preferences-changed2";
// Comes from outside: the home-screen process is relaunched.
inline constexpr std::string_view kRespringNotification = "respringDevice";

// Posts the change notification. Every writer posts it after its write, whether or not the write
// took place.
void postSettingsChanged();

}  // namespace orvessa::settings
