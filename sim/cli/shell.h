#pragma once

#include "sim/cli/session.h"

namespace sim::cli {

// The interactive shell: the scenario steps typed one at a time, with line editing and history.
// Returns the exit status.
int runShell(Session& session);

}  // namespace sim::cli
