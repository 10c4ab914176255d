#include "sim/programs/saved_steps.h"

#include "sim/language/outside_text.h"

namespace sim::cli {

std::string failedExpectationLine(std::string_view actual, std::string_view step) {
  return "# failed, saw " + shown(actual) + ": " + std::string(step);
}

}  // namespace sim::cli
