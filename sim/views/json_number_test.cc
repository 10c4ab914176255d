// Whatever a number is, it is written as one JSON holds: no infinity, no NaN.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "sim/views/json_number.h"

namespace {

using sim::cli::jsonNumber;

// Each case pairs an input with its exact text: 2^53+2 is clamped down to 2^53, 1e308 and both
// infinities go to the signed bound, and NaN of either sign becomes 0.000.
TEST(JsonNumber, EveryDoubleIsWrittenAsANumberJsonReads) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* written;
  } cases[] = {
      {1.5, "1.500"},
      {-2, "-2.000"},
      {9007199254740992.0, "9007199254740992.000"},
      {9007199254740994.0, "9007199254740992.000"},
      {1e308, "9007199254740992.000"},
      {kInf, "9007199254740992.000"},
      {-kInf, "-9007199254740992.000"},
      {std::nan(""), "0.000"},
      {-std::nan(""), "0.000"},
  };
  for (const auto& c : cases) {
    const std::string written = jsonNumber(c.value);
    EXPECT_EQ(written, c.written) << c.value;
    // With exceptions off, a parse failure gives a discarded value, so is_number() fails for any
    // text JSON refuses.
    EXPECT_TRUE(nlohmann::json::parse(written, nullptr, false).is_number()) << written;
  }
}

}  // namespace
