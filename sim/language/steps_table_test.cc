// The steps table is the one place a step is described: the lookup, the did-you-mean, `help STEP`
// and the argument checks all answer from its rows.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/language/commands.h"

namespace {

using namespace sim::cli;

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

TEST(StepsTable, LookupTakesTheLongestWordsOfARow) {
  const std::pair<const char*, StepId> cases[] = {
      {"expect file keys 3", StepId::ExpectFileKeys},
      {"expect file hideLS true", StepId::ExpectFile},
      {"expect file exists", StepId::ExpectFileExists},
      {"settings set hideLS true", StepId::SettingsSet},
      {"settings set=1", StepId::Settings},  // no step "settings set=1": the key of a 'settings' step
      {"settings", StepId::Settings},
      {"switch process apply 1", StepId::SwitchProcess},
      {"switch on", StepId::Switch},
      {"app com.a", StepId::App},
  };
  for (const auto& [line, id] : cases) {
    const CommandInfo* found = findCommand(words(line));
    ASSERT_NE(found, nullptr) << line;
    EXPECT_EQ(found->id, id) << line << " found '" << found->verb << "'";
  }
  for (const char* none : {"expect", "frobnicate file", "file expect", "Start"}) EXPECT_EQ(findCommand(words(none)), nullptr) << none;
  // Every row is found by its own words.
  for (const CommandInfo& row : commands()) {
    const CommandInfo* found = findCommand(words(std::string(row.verb)));
    ASSERT_NE(found, nullptr) << row.verb;
    EXPECT_EQ(found->id, row.id) << row.verb;
  }
}

// A near miss is answered with the nearest step of as many words; one far from every step only
// with where the steps are listed.
TEST(StepsTable, UnknownStepsAreAnsweredWithTheNearestRow) {
  const std::pair<const char*, const char*> cases[] = {
      {"strat", "unknown step 'strat' (did you mean 'start'?) ('orvessa-sim steps' lists them)"},
      {"lockscreen bulletn com.a", "unknown step 'lockscreen bulletn' (did you mean 'lockscreen bulletin'?)"},
      {"expect flie hideLS true", "unknown step 'expect flie' (did you mean 'expect file'?)"},
      {"pane sett hideLS true", "unknown step 'pane sett' (did you mean 'pane set'?)"},
      {"runloop hlod", "unknown step 'runloop hlod' (did you mean 'runloop hold'?)"},
      {"banana split", "unknown step 'banana' ('orvessa-sim steps' lists them)"},
  };
  for (const auto& [line, message] : cases) EXPECT_NE(unknownStepMessage(words(line)).find(message), std::string::npos)
      << line << ": " << unknownStepMessage(words(line));
}

// `help STEP` and `orvessa-sim steps WORD`: the rows whose words begin so, in the table's order,
// each with its usage, help and example; nothing for a prefix no step has.
TEST(StepsTable, HelpListsTheRowsAPrefixNames) {
  const std::string reference = commandReference("expect file");
  std::vector<std::string> listed;
  std::istringstream lines(reference);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("  expect")) listed.push_back(line.substr(2, line.find("  ", 2) - 2));
  const std::vector<std::string> wanted = {"expect file exists", "expect file missing", "expect file KEY VALUE|absent",
                                           "expect file written", "expect file unwritten", "expect file keys N"};
  EXPECT_EQ(listed, wanted) << reference;
  EXPECT_NE(reference.find("e.g. expect file keys 6"), std::string::npos) << reference;
  EXPECT_NE(reference.find("the settings file holds N keys"), std::string::npos) << reference;
  EXPECT_EQ(commandReference("lockscreen").find("banner"), std::string::npos);
  EXPECT_TRUE(commandReference("nosuch").empty());
  // The whole reference holds every row once.
  const std::string all = commandReference();
  for (const CommandInfo& row : commands()) EXPECT_NE(all.find("  " + std::string(row.verb)), std::string::npos) << row.verb;
}

// A choice's options are the ones the usage shows, so the reference, the check and Tab agree.
TEST(StepsTable, ChoicesAreTheOnesTheUsageShows) {
  for (const CommandInfo& row : commands())
    for (const ArgSpec& arg : row.args) {
      if (arg.kind != ArgKind::Choice || row.usage.find('|') == std::string_view::npos) continue;  // PIECE names them in help
      std::istringstream options{std::string(arg.choices)};
      for (std::string option; std::getline(options, option, '|');)
        EXPECT_NE(row.usage.find(option), std::string_view::npos) << row.verb << ": " << option;
    }
  // Arguments by kind: a choice, a number, a duration and a key are each checked where they stand.
  const std::pair<const char*, const char*> cases[] = {
      {"expect screen lockscreen holds com.a", "unknown test 'holds' (one of: has, lacks, size)"},
      {"expect screen wall has com.a", "unknown screen 'wall' (one of: lockscreen, centre, banners)"},
      {"expect recorded lockscreen.listed many", "not a number: 'many'"},
      {"countdown soon", "not a duration: 'soon'"},
      {"device version abc", "not a system version: 'abc'"},
      {"settings isOrvessaActive=true hideLs=true", "unknown settings key 'hideLs'"},
      {"translator anyKey=1 other", "expected KEY=VALUE, got 'other'"},
      {"say", "'say' takes TEXT..."},
      {"expect order a.b", "'expect order' takes EVENT EVENT [EVENT ...]"},
      // A time as the status bar shows it: no leading zero, minutes in two digits, within a day.
      {"expect clock 09:41", "not a time on the clock: '09:41' (as the status bar shows it: 9:41, 22:05)"},
      {"expect clock 24:00", "not a time on the clock: '24:00'"},
      {"expect clock 9:60", "not a time on the clock: '9:60'"},
      {"expect clock 9:4", "not a time on the clock: '9:4'"},
      {"expect clock 9h41", "not a time on the clock: '9h41'"},
  };
  for (const auto& [line, message] : cases) {
    Script script = parseScript(std::string(line) + "\n", "s.scn");
    ASSERT_EQ(script.errors.size(), 1u) << line;
    EXPECT_NE(script.errors[0].message.find(message), std::string::npos) << line << ": " << script.errors[0].message;
  }
  EXPECT_TRUE(parseScript("translator anyKey=1\nsay a b c\nexpect screen centre size 2\ndevice version 8.1.2\n"
                          "expect clock 0:00\nexpect clock 9:41\nexpect clock 23:59\n", "s.scn").ok());
}

}  // namespace
