// The switch's alternate action: quiet mode on for a count-down chosen in an alert, and off again,
// with the markers cleared, when the count-down ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/alert.h"
#include "host/runtime.h"

namespace orvessa::vesk {

inline constexpr int64_t kCountDownTag = 101;
inline constexpr int64_t kCancelButton = 0;
inline constexpr std::string_view kTimerClassName = "PCSimpleTimer";
inline constexpr std::string_view kTimerServiceIdentifier = "org.tallowgate.orvessa";

// Shows the count-down alert with its picker, `delegate` answering it. Several may be open at once;
// each keeps its own picker.
void showCountDownAlert(host::rt::Object* delegate);

// The answer to an alert. Alerts other than this plug-in's open count-downs change nothing. Cancel
// only closes the count-down; start switches quiet mode on, replaces any armed timer with one for
// the whole seconds of that alert's picker, which sends fireAway to `target`. Without the timer
// class nothing is armed, and the class is looked for again at the next start.
void answerCountDown(host::alert::Alert* alert, int64_t buttonIndex, host::rt::Object* target);

// The count-down's end: quiet mode off whatever it is by now, every marker cleared from the file
// and the current-host scope, the indicator hidden, the change announced.
void countDownEnded();

}  // namespace orvessa::vesk
