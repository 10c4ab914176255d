// A number as JSON can hold it. JSON has no infinity and no NaN, and a reader that meets one
// refuses the whole file: whatever the simulator computed, what it writes stays readable.
#pragma once

#include <string>

namespace sim::cli {

// The largest magnitude written: a double's exact integers end at 2^53.
inline constexpr double kLargestJsonNumber = 9'007'199'254'740'992.0;

// Fixed, three decimals. Beyond ±kLargestJsonNumber (infinity included) the bound is written,
// and NaN as 0.
std::string jsonNumber(double value);

}  // namespace sim::cli
