// How a step the user took is written in a save (the shell's `save`, the live page's "save as
// scenario"), so that replaying the save passes.
#pragma once

#include <string>
#include <string_view>

namespace sim::cli {

// A failed expectation, kept as a comment with what was seen: as a step it would fail the replay.
std::string failedExpectationLine(std::string_view actual, std::string_view step);

}  // namespace sim::cli
