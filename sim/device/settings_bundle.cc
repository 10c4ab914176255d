/*
 * Writes the English Localizable.strings table of the Orvessa preference bundle into the simulated
 * device under a given root, holding the app prompt, count-down and quiet-until texts.
 */
#include "sim/device/settings_bundle.h"

#include "sim/platform/lifecycle/device_setup.h"

namespace sim::device {

namespace {
// Kept in the strings-file form of quoted key = value pairs; the %@ in QUIET_UNTIL_TITLE stays for
// a format call to fill with the time.
constexpr const char* kEnglishTable =
    "/* The app prompt */\n"
    "\"ALERT_MESSAGE\" = \"Keep this app's notifications quiet while Orvessa is on?\";\n"
    "\"NO_MESSAGE\" = \"No\";\n"
    "\"YES_MESSAGE\" = \"Yes\";\n"
    "\n"
    "/* The switch's count-down */\n"
    "\"ALERT_TIMER_MESSAGE\" = \"Turn Orvessa on for how long?\";\n"
    "\"CANCEL_ALERT_TIMER_MESSAGE\" = \"Cancel\";\n"
    "\"START_ALERT_TIMER_MESSAGE\" = \"Start\";\n"
    "\n"
    "/* The switch's title while quiet hours or a count-down will end quiet mode; %@ is the time */\n"
    "\"QUIET_UNTIL_TITLE\" = \"Quiet until %@\";\n";
}  // namespace

void installSettingsBundle(const std::filesystem::path& root) {
  // The path is relative to the device root.
  sim::installDeviceFile(root, "Library/PreferenceBundles/Orvessa.bundle/en.lproj/Localizable.strings", kEnglishTable);
}

}  // namespace sim::device
