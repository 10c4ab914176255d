// Alerts (UIAlertView) and the count-down date picker (UIDatePicker). An alert is shown without
// waiting; the user's answer comes later, on the main thread, as messages to its delegate.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/runtime.h"

namespace host::alert {

using Alert = rt::Object;
using DatePicker = rt::Object;

// The delegate messages the platform sends when the user presses a button: first the click, then
// the dismissal, each once, to a delegate whose class (for a class object: metaclass) has them.
inline const rt::Message<void(Alert* alert, int64_t buttonIndex)> clickedButtonAtIndex{"alertView:clickedButtonAtIndex:"};
inline const rt::Message<void(Alert* alert, int64_t buttonIndex)> didDismissWithButtonIndex{
    "alertView:didDismissWithButtonIndex:"};

// The class UIAlertView, to which categories add class methods; null when the process has none.
rt::Class* alertViewClass();

// alloc + initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles: with no other
// titles. With a cancel title, the cancel button has index 0. The delegate may be null or a class
// object. Null when the process has no alerts.
Alert* create(std::string_view title, std::string_view message, rt::Object* delegate,
              std::optional<std::string_view> cancelButtonTitle);

// addButtonWithTitle:: appends a button; returns its index (-1 for a null alert).
int64_t addButton(Alert* alert, std::string_view title);

// cancelButtonIndex: 0 when there is a cancel button, -1 otherwise (and for a null alert).
int64_t cancelButtonIndex(Alert* alert);

// setTag: / tag. A null alert does nothing and answers 0.
void setTag(Alert* alert, int64_t tag);
int64_t tag(Alert* alert);

// setValue:forKey:@"accessoryView": a view shown inside the alert, such as a date picker.
void setAccessoryView(Alert* alert, rt::Object* view);

// show: the alert is on screen when this returns; the call does not wait for an answer.
void show(Alert* alert);

// release: the caller's hold on the alert ends. An alert on screen stays there until answered.
void release(Alert* alert);

// alloc + initWithFrame: a date picker; null when the process has none.
DatePicker* createDatePicker(double x, double y, double width, double height);
// setDatePickerMode:; 3 is the count-down mode.
inline constexpr int kCountDownMode = 3;
void setDatePickerMode(DatePicker* picker, int mode);
// countDownDuration: the chosen duration in seconds; 0 for a null picker.
double countDownDuration(DatePicker* picker);
void releasePicker(DatePicker* picker);

}  // namespace host::alert
