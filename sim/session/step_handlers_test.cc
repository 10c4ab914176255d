// The steps table and the session's handlers agree: every row has a handler at its own place, of
// the flow its words promise, and every handler answers a row; the session runs the row the parser
// resolved.
#include <gtest/gtest.h>

#include "sim/session/session.h"

namespace {

using namespace sim::cli;

TEST(StepHandlers, EveryRowHasItsHandlerAndEveryHandlerARow) {
  const auto rows = commands();
  const auto handlers = Session::handlers();
  ASSERT_EQ(handlers.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const CommandInfo& row = rows[i];
    const Session::Handler& handler = handlers[i];
    EXPECT_EQ(handler.id, row.id) << row.verb;
    // An expectation is counted and named when it fails; narration changes nothing; the rest are
    // inputs, whose changes the report shows.
    const Session::Flow flow = row.verb.starts_with("expect ")         ? Session::Flow::Expectation
                               : row.verb == "say" || row.verb == "show" ? Session::Flow::Narration
                                                                         : Session::Flow::Input;
    EXPECT_EQ(handler.flow, flow) << row.verb;
    EXPECT_TRUE(flow == Session::Flow::Expectation ? handler.check != nullptr : handler.act != nullptr) << row.verb;
    // What the scenario writes itself stays out of the phone's record: the file-writing steps.
    const bool ownHand = row.verb.starts_with("settings") || row.verb == "translator" || row.verb == "prefs current-host";
    EXPECT_EQ(handler.ownHand, ownHand) << row.verb;
  }
}

// A step is resolved once, by the parser: the session runs the row the parser found, whatever the
// words say by then, and a line that never came through the parser is refused, not looked up.
TEST(StepHandlers, TheSessionRunsTheRowTheParserResolved) {
  Session session(SessionOptions{});
  const Script script = parseScript("say hello\nexpect launches 0\n", "s.scn");
  ASSERT_TRUE(script.ok());
  Step renamed = script.steps[0];
  renamed.words[0] = "frobnicate";
  EXPECT_EQ(session.run(renamed), StepResult::Passed);
  const Step unparsed{"s.scn", 2, {"expect", "launches", "0"}, {}, "expect launches 0"};
  EXPECT_EQ(session.run(unparsed), StepResult::Error);
  EXPECT_EQ(session.expectationsChecked(), 0);
  EXPECT_EQ(session.run(script.steps[1]), StepResult::Passed);
}

}  // namespace
