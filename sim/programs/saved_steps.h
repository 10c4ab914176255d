// How a step the user took is written in a save (the shell's `save`, the live page's "save as
// scenario"), so that replaying the save passes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::cli {

// A failed expectation, kept as a comment with what was seen: as a step it would fail the replay.
std::string failedExpectationLine(std::string_view actual, std::string_view step);

// The words as one scenario line that splits back into the same words: a word with a space,
// a quote or a '#' (or none at all) is quoted. Nothing when a word holds a line break or another
// control character, which a line cannot carry (a scenario writes them as \n or \xHH).
std::optional<std::string> scenarioLine(const std::vector<std::string>& words);

}  // namespace sim::cli
