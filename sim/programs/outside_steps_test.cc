// A change another process made is saved as steps; what it wrote must never become steps of its own.
#include "sim/programs/outside_steps.h"

#include <gtest/gtest.h>

#include "sim/language/script.h"

namespace {

using sim::cli::FileEntries;

TEST(OutsideSteps, KeysAndValuesFromAnotherProcessStayWordsOfTheirOwnStep) {
  // A key and a text value holding a line break, quotes, a backslash and a comment sign: each must
  // come back as the same bytes, one `settings set` line each, and add no step.
  const std::string oddKey = "own\nstart # \"quoted\" \\";
  const std::string oddText = "line\nrespring \\ \"x\" # y";
  const FileEntries before;
  const FileEntries written = {{oddKey, "true"}, {"plain", "\"line\nrespring \\\\ \\\"x\\\" # y\""}};
  const std::vector<std::string> steps = sim::cli::outsideChangeSteps(before, written, {});
  std::string text;
  for (const std::string& step : steps) text += step + "\n";
  const sim::cli::Script script = sim::cli::parseScript(text, "saved.scn");
  ASSERT_EQ(script.steps.size(), 2u) << text;
  bool sawKey = false, sawText = false;
  for (const sim::cli::Step& step : script.steps) {
    ASSERT_GE(step.size(), 4u) << text;
    EXPECT_EQ(step.arg(0), "settings");
    EXPECT_EQ(step.arg(1), "set");
    if (sim::cli::unescape(step.arg(2)) == oddKey) sawKey = sim::cli::unescape(step.arg(3)) == "true";
    if (sim::cli::unescape(step.arg(2)) == "plain") sawText = sim::cli::unescape(step.arg(3)) == oddText;
  }
  EXPECT_TRUE(sawKey) << text;
  EXPECT_TRUE(sawText) << text;
}

}  // namespace
