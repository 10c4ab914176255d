#include "sim/device/settings_bundle.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace sim::device {

namespace {
constexpr const char* kEnglishTable =
    "/* The app prompt */\n"
    "\"ALERT_MESSAGE\" = \"Keep this app's notifications quiet while Orvessa is on?\";\n"
    "\"NO_MESSAGE\" = \"No\";\n"
    "\"YES_MESSAGE\" = \"Yes\";\n"
    "\n"
    "/* The switch's count-down */\n"
    "\"ALERT_TIMER_MESSAGE\" = \"Turn Orvessa on for how long?\";\n"
    "\"CANCEL_ALERT_TIMER_MESSAGE\" = \"Cancel\";\n"
    "\"START_ALERT_TIMER_MESSAGE\" = \"Start\";\n";
}  // namespace

void installSettingsBundle(const std::filesystem::path& root) {
  const std::filesystem::path folder = root / "Library/PreferenceBundles/Orvessa.bundle/en.lproj";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw std::runtime_error("cannot make " + folder.string() + ": " + error.message());
  std::ofstream out(folder / "Localizable.strings", std::ios::binary | std::ios::trunc);
  out << kEnglishTable;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + (folder / "Localizable.strings").string());
}

}  // namespace sim::device
