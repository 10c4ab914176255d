// Alerts on this process's screen, and the user's answers to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Alerts on this process's screen, oldest first.
struct AlertOnScreen {
  uint64_t id = 0;
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // by index; the cancel button, when there is one, first
  int64_t cancelIndex = -1;
  std::optional<double> countDown;  // the duration of a date picker shown inside, in seconds
};
std::vector<AlertOnScreen> alertsOnScreen();
// The user sets the count-down of the picker inside an alert. False when there is none.
bool setCountDown(uint64_t alertId, double seconds);
// The user presses a button: the alert leaves the screen and its delegate hears the click, then
// the dismissal. False (nothing happens) for an alert not on screen or a button it lacks.
bool answerAlert(uint64_t alertId, int64_t buttonIndex);

}  // namespace sim

// For the platform's own rooms.
namespace sim::internal {

void registerAlertClasses();
void resetAlerts();

}  // namespace sim::internal
