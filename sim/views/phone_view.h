// The phone as a picture: HTML and inline SVG drawn from a step's view, for the storyboard and
// the live page alike. Every text that comes from outside (identifiers, keys, values, titles) is
// escaped; bytes a person cannot read are shown as \xHH.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/session/step_view.h"

namespace sim::cli {

// Text as a person can read it: valid UTF-8 stays, control characters and invalid bytes become
// \n, \t or \xHH, and characters that reorder or hide text become \u{XXXX}.
std::string readable(std::string_view raw);
// readable(), then escaped for HTML text and attribute values.
std::string escapeHtml(std::string_view raw);
// readable(), as a JSON string with its quotes; safe inside a <script> element too.
std::string jsonString(std::string_view raw);

// A count-down picker's setting as its wheels show it, hours and minutes: "1 h 30 min", "0 h 0 min".
// The text report and the pages both read it from here.
std::string pickerText(double seconds);

// The step as the scenario wrote it, trimmed; its words when it has no text.
std::string stepText(const Step& step);

// The phone: the ringer switch, the status bar (carrier, clock, the icon at its side, battery),
// the lock screen with its bulletins and the count-down, a banner the step presented, the
// notification centre when open, the app in front, and the alert on top with its buttons and
// count-down picker. With `live`, the phone's own controls (alert buttons, picker, ringer switch)
// carry the step they take, in data-step.
std::string drawPhoneHtml(const StepView& view, bool live);

// One expectation's outcome, as listed beside the phone.
struct CheckLine {
  std::string where;   // file:line
  std::string text;    // the step as written
  bool failed = false;
  bool error = false;  // the expectation could not be checked
  std::string expected, actual, message;
  std::string anchor;  // the element id, for links from the summary
};

// Beside the phone: the step's line, its answer, the settings-file changes, the notifications
// posted, vibrations, what the phone recorded, the snapshot when it changed, and the checks.
// An error that stopped the step comes right after its line.
std::string drawStepDetails(const Step& step, const StepView* view, const std::vector<CheckLine>& checks,
                            std::string_view error = {});

// The styles both pages share.
std::string_view phoneStyles();

}  // namespace sim::cli
