// The system's names as the simulator shows and accepts them.
#pragma once

#include <string>
#include <string_view>

#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "indicator/indicator.h"

namespace sim::cli {

inline constexpr std::string_view kSettingsSystemPath = orvessa::settings::kSettingsPath;
inline constexpr std::string_view kTranslatorSystemPath = orvessa::settings::kTranslatorPath;
inline constexpr std::string_view kIndicatorIdentifier = orvessa::indicator::kIdentifier;

// "change", "translator" and "respring" stand for the system's notification names.
inline std::string notificationName(std::string_view alias) {
  if (alias == "change") return std::string(orvessa::settings::kChangeNotification);
  if (alias == "translator") return std::string(orvessa::settings::kTranslatorNotification);
  if (alias == "respring") return std::string(orvessa::settings::kRespringNotification);
  return std::string(alias);
}

// The other way round, for the report.
inline std::string shortName(std::string_view name) {
  if (name == orvessa::settings::kChangeNotification) return "change";
  if (name == orvessa::settings::kTranslatorNotification) return "translator";
  if (name == orvessa::settings::kRespringNotification) return "respring";
  return std::string(name);
}

}  // namespace sim::cli
