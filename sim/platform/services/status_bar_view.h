// The device's status bar as the phone shows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sim {

// The device's status bar as the phone shows it.
struct StatusIcon {
  std::string image;
  bool visible = false;
  int alignment = 0;
  int items = 0;  // live items with this identifier, in all processes
};
std::optional<StatusIcon> statusIcon(std::string_view identifier);

}  // namespace sim

// For the platform's own rooms.
namespace sim::internal {

void registerStatusBarClass();
void resetStatusBar();

}  // namespace sim::internal
