// Alerts and date pickers. Alerts stay on the simulated screen until the user (a scenario step or
// the shell) answers one; the answer reaches the delegate as the click, then the dismissal.
#include "host/alert.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "sim/platform/process/turn.h"
#include "sim/platform/runtime/object_state.h"
#include "sim/platform/services/alerts_on_screen.h"

namespace sim {
namespace {

// mode is only stored; duration is the count-down the user sets through setCountDown and the
// process reads through countDownDuration.
struct DatePickerObject : ObjectState {
  int mode = 0;
  double duration = 0;
};

// id comes from nextId and names the alert to the shell; cancelIndex is 0 when create added a
// cancel button and -1 otherwise; show sets onScreen and answerAlert clears it.
struct AlertObject : ObjectState {
  uint64_t id = 0;
  std::string title, message;
  host::rt::Object* delegate = nullptr;
  std::vector<std::string> buttons;
  int64_t cancelIndex = -1;
  int64_t tag = 0;
  host::rt::Object* accessory = nullptr;
  bool onScreen = false;
};

struct Alerts {
  // Starts at 1 and resetAlerts leaves it as it is, so ids handed out in one run never repeat.
  uint64_t nextId = 1;
  // Objects live until the process ends: a caller may still ask an answered alert for its tag.
  std::vector<std::unique_ptr<AlertObject>> alerts;
  // Pickers are kept the same way and own their objects; an alert's accessory only refers to one.
  std::vector<std::unique_ptr<DatePickerObject>> pickers;
};

Alerts& alerts() {
  static Alerts state;
  return state;
}

// Both give null for a null object or one made with other state, so every accessor below treats
// such an object as absent.
AlertObject* asAlert(host::rt::Object* object) { return stateOf<AlertObject>(object); }
DatePickerObject* asPicker(host::rt::Object* object) { return stateOf<DatePickerObject>(object); }

// Only alerts still on screen are found, so a second answer to the same alert fails.
AlertObject* findOnScreen(uint64_t id) {
  for (auto& alert : alerts().alerts)
    if (alert->id == id && alert->onScreen) return alert.get();
  return nullptr;
}

}  // namespace

void internal::registerAlertClasses() {
  host::rt::defineClass("UIAlertView", nullptr);
  host::rt::defineClass("UIDatePicker", nullptr);
}

void internal::resetAlerts() {
  alerts().alerts.clear();
  alerts().pickers.clear();
}

std::vector<AlertOnScreen> alertsOnScreen() {
  std::vector<AlertOnScreen> shown;
  for (const auto& alert : alerts().alerts) {
    if (!alert->onScreen) continue;
    AlertOnScreen view{alert->id, alert->title, alert->message, alert->buttons, alert->cancelIndex, std::nullopt};
    // countDown stays empty unless the accessory is a date picker.
    if (DatePickerObject* picker = asPicker(alert->accessory)) view.countDown = picker->duration;
    shown.push_back(std::move(view));
  }
  return shown;
}

bool setCountDown(uint64_t alertId, double seconds) {
  AlertObject* alert = findOnScreen(alertId);
  // False when the alert is not on screen, has no accessory, or its accessory is not a date
  // picker.
  DatePickerObject* picker = alert ? asPicker(alert->accessory) : nullptr;
  if (!picker) return false;
  picker->duration = seconds;
  return true;
}

bool answerAlert(uint64_t alertId, int64_t buttonIndex) {
  const Turn turn;  // the user's press comes into the process from the system
  AlertObject* alert = findOnScreen(alertId);
  // The index must name an existing button: with a cancel button and one added button, 0 and 1
  // pass and 2 fails.
  if (!alert || buttonIndex < 0 || buttonIndex >= static_cast<int64_t>(alert->buttons.size())) return false;
  // Taken off screen before the delegate hears anything, so a delegate that lists alerts or
  // answers again during either call no longer finds it.
  alert->onScreen = false;
  // The click comes first, then the dismissal, both carrying the same index.
  host::alert::clickedButtonAtIndex.send(alert->delegate, alert->object(), buttonIndex);
  host::alert::didDismissWithButtonIndex.send(alert->delegate, alert->object(), buttonIndex);
  return true;
}

}  // namespace sim

namespace host::alert {

rt::Class* alertViewClass() { return rt::getClass("UIAlertView"); }

Alert* create(std::string_view title, std::string_view message, rt::Object* delegate,
              std::optional<std::string_view> cancelButtonTitle) {
  rt::Class* cls = alertViewClass();
  // Null when UIAlertView is not registered in this process.
  if (!cls) return nullptr;
  auto alert = std::make_unique<sim::AlertObject>();
  // When makeObject fails the state is freed on return and no id is used up.
  if (!sim::makeObject(cls, *alert)) return nullptr;
  alert->id = sim::alerts().nextId++;
  alert->title = std::string(title);
  alert->message = std::string(message);
  alert->delegate = delegate;
  // A cancel title becomes button 0, so added buttons start at 1; without one they start at 0 and
  // cancelIndex stays -1.
  if (cancelButtonTitle) {
    alert->buttons.emplace_back(*cancelButtonTitle);
    alert->cancelIndex = 0;
  }
  sim::alerts().alerts.push_back(std::move(alert));
  // From here the vector owns the state; the caller gets only its runtime object.
  return sim::alerts().alerts.back()->object();
}

int64_t addButton(Alert* object, std::string_view title) {
  sim::AlertObject* alert = sim::asAlert(object);
  if (!alert) return -1;
  alert->buttons.emplace_back(title);
  // The new button's index: with a cancel button, the first added one returns 1.
  return static_cast<int64_t>(alert->buttons.size()) - 1;
}

int64_t cancelButtonIndex(Alert* object) {
  sim::AlertObject* alert = sim::asAlert(object);
  return alert ? alert->cancelIndex : -1;
}

void setTag(Alert* object, int64_t value) {
  if (sim::AlertObject* alert = sim::asAlert(object)) alert->tag = value;
}

int64_t tag(Alert* object) {
  sim::AlertObject* alert = sim::asAlert(object);
  return alert ? alert->tag : 0;
}

void setAccessoryView(Alert* object, rt::Object* view) {
  if (sim::AlertObject* alert = sim::asAlert(object)) alert->accessory = view;
}

void show(Alert* object) {
  // show only marks the alert; from then on alertsOnScreen lists it and answerAlert can answer it.
  if (sim::AlertObject* alert = sim::asAlert(object)) alert->onScreen = true;
}

void release(Alert*) {
  // The platform keeps every alert until the process ends; nothing to free here.
}

// The four frame arguments are ignored.
DatePicker* createDatePicker(double, double, double, double) {
  rt::Class* cls = rt::getClass("UIDatePicker");
  if (!cls) return nullptr;
  auto picker = std::make_unique<sim::DatePickerObject>();
  if (!sim::makeObject(cls, *picker)) return nullptr;
  sim::alerts().pickers.push_back(std::move(picker));
  return sim::alerts().pickers.back()->object();
}

void setDatePickerMode(DatePicker* object, int mode) {
  if (sim::DatePickerObject* picker = sim::asPicker(object)) picker->mode = mode;
}

// 0 for an object that is not a date picker, as for one whose count-down was never set.
double countDownDuration(DatePicker* object) {
  sim::DatePickerObject* picker = sim::asPicker(object);
  return picker ? picker->duration : 0;
}

// Like alerts, pickers are kept until the process ends.
void releasePicker(DatePicker*) {}

}  // namespace host::alert
