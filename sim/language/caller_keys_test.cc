// The caller keys and the call step as a scenario meets them at parse time: the allowed-caller
// family and the repeated-calls option follow the key table's rules like every known key, and a
// call takes at most one caller.
#include <gtest/gtest.h>

#include "sim/language/script.h"
#include "sim/language/settings_keys.h"

namespace {

TEST(CallerKeys, ScenarioLinesFollowTheKeyTable) {
  struct Case {
    const char* line;
    const char* refusal;  // a part of the message; null when the line is accepted
  };
  const Case cases[] = {
      {"settings Allowed:+15551234567=true repeatedCalls=false", nullptr},
      {"settings \"Allowed:+1 555 caf\\xc3\\xa9=yes\" Allowed:=true", nullptr},
      {"settings Allowed:+1555=ture", "'Allowed:+1555' takes a boolean (true, false, yes, no, 1, 0), not 'ture'"},
      {"settings repeatedCalls=2", "'repeatedCalls' takes a boolean"},
      {"pane set repeatedcalls true", "(did you mean 'repeatedCalls'?)"},
      {"settings allowed:+1555=true", "(did you mean 'Allowed:+1555'?)"},
      {"call", nullptr},
      {"call +15551234567", nullptr},
      {"call \"+1 555\\x01\"", nullptr},
      {"call +1555 +1666", "call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const sim::cli::Script script = sim::cli::parseScript(std::string(c.line) + "\n", "s.scn");
    if (!c.refusal) {
      EXPECT_TRUE(script.ok()) << script.errors.front().message;
      continue;
    }
    ASSERT_FALSE(script.ok());
    EXPECT_NE(script.errors.front().message.find(c.refusal), std::string::npos) << script.errors.front().message;
  }
}

TEST(CallerKeys, TheReferenceNamesThemWithTheirTypes) {
  const std::string reference = sim::cli::keyReference(0);
  EXPECT_NE(reference.find("Allowed:CALLER (bool)"), std::string::npos) << reference;
  EXPECT_NE(reference.find("repeatedCalls (bool)"), std::string::npos) << reference;
  ASSERT_NE(sim::cli::knownKeyFor("Allowed:+1555"), nullptr);
  EXPECT_EQ(sim::cli::knownKeyFor("Allowed:+1555")->type, "bool");
}

}  // namespace
