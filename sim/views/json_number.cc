/*
 * Writes a double as fixed three-decimal text; NaN becomes 0, and the clamp keeps the text within
 * the 48-byte buffer.
 */
#include "sim/views/json_number.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim::cli {

std::string jsonNumber(double value) {
  if (std::isnan(value)) value = 0;
  value = std::clamp(value, -kLargestJsonNumber, kLargestJsonNumber);
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace sim::cli
