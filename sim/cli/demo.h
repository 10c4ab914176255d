#pragma once

#include <filesystem>
#include <ostream>

#include "sim/cli/render.h"

namespace sim::cli {

// The guided tour: a device starts with the tweak in it, another process changes the settings,
// and the phone follows. Returns the exit status.
int runDemo(const std::filesystem::path& deviceRoot, const Style& style, std::ostream& out);

}  // namespace sim::cli
