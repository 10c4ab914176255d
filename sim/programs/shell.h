#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/session/session.h"

namespace sim::cli {

// The interactive shell: the scenario steps typed one at a time, with line editing, history kept
// per device and Tab completion. While it waits for input it serves the home screen's run loop, so
// that what other processes post lands as it happens and is reported then. Ctrl-C clears the line,
// Ctrl-D leaves. Returns the exit status (1 when an expectation failed).
int runShell(Session& session);

// What Tab offers for the last word of `line` (the text before the cursor): a step's words, then
// its argument (settings keys, a key's values, app identifiers among `apps`, time zones, the step's
// own choices); the shell's own words first on a line. Sorted, each once. (sim/programs/completion.cc)
std::vector<std::string> completions(std::string_view line, const std::vector<std::string>& apps);

}  // namespace sim::cli
