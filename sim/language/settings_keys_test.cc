// The settings vocabulary's rules as a scenario meets them at parse time, before anything runs: a
// value that does not fit a known key is refused with the nearest that does, an explicit type
// keeps an odd value expressible, a near miss of a known key is refused naming it, and any other
// key is the user's own. Expectations never refuse a key.
#include <gtest/gtest.h>

#include <regex>

#include "sim/language/script.h"
#include "sim/language/settings_keys.h"

namespace {

using sim::cli::parseScript;
using sim::cli::SettingValue;

TEST(SettingsVocabulary, ScenarioLinesAreCheckedAgainstTheKeyTable) {
  struct Case {
    const char* line;
    const char* refusal;  // a part of the message; null when the line is accepted
  };
  const Case cases[] = {
      // Values that do not fit a known key's type, with the nearest that does.
      {"settings hideLS=ture", "'hideLS' takes a boolean (true, false, yes, no, 1, 0), not 'ture' (did you mean 'true'?)"},
      {"settings isOrvessaActive=true noIcon=flase", "not 'flase' (did you mean 'false'?)"},
      {"settings positionType=left", "'positionType' takes an integer, not 'left' (did you mean '1'? 1 is left)"},
      {"settings set hideLS ture", "(did you mean 'true'?)"},
      {"pane set hideLS ture", "(did you mean 'true'?); -string:ture stores the text as it is"},
      {"prefs current-host inCallDetectEnabled=ture", "(did you mean 'true'?)"},
      {"settings Silenced:com.a=yse", "not 'yse' (did you mean 'yes'?)"},
      {"settings Silenced:=ture", "(did you mean 'true'?)"},
      {"settings positionType=-int:left", "not an integer: 'left'"},
      {"settings hideLS=-bool:maybe", "not a boolean: 'maybe'"},
      // An explicit type stores what it says; a known key's own type takes the boolean spellings.
      {"settings hideLS=-string:ture", nullptr},
      {"pane set hideLS -string:ture", nullptr},
      {"settings positionType=-bool:true noIcon=-int:2 listItem:x=-float:1.5", nullptr},
      {"settings hideLS=yes noIcon=0 inAppVesk:y=1 positionType=-1", nullptr},
      // Near misses of a known key are refused, naming it; other keys are the user's own.
      {"settings hideLs=true", "unknown settings key 'hideLs' (did you mean 'hideLS'?)"},
      {"pane set isOrvesaActive true", "(did you mean 'isOrvessaActive'?)"},
      {"settings set silenced:com.a true", "(did you mean 'Silenced:com.a'?)"},
      {"settings remove hideLs", "(did you mean 'hideLS'?)"},
      {"settings keepMe=true myNumber=12 myText=hello", nullptr},
      {"pane set keepMe true", nullptr},
      {"settings remove keepMe", nullptr},
      // A family's prefix with an empty identifier is a key like any other.
      {"settings Silenced:=true inAppVesk:=false listItem:=true", nullptr},
      // Expectations and the translator's own keys take any key.
      {"expect file keepMe true", nullptr},
      {"expect file isOrvesaActive true", nullptr},
      {"expect prefs current-host listitem:com.a true", nullptr},
      {"translator hideLS=ture", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const sim::cli::Script script = parseScript(std::string(c.line) + "\n", "s.scn");
    if (!c.refusal) {
      EXPECT_TRUE(script.ok()) << script.errors.front().message;
      continue;
    }
    if (script.errors.size() != 1) {
      ADD_FAILURE() << "not refused";
      continue;
    }
    EXPECT_NE(script.errors[0].message.find(c.refusal), std::string::npos) << script.errors[0].message;
    EXPECT_TRUE(script.steps.empty()) << "nothing runs while a line is refused";
  }
}

// Every misfit of one line is named at once, not only the first.
TEST(SettingsVocabulary, EveryMisfitOfALineIsNamed) {
  const sim::cli::Script script = parseScript("settings hideLS=ture noIcon=flase positionType=left\n", "s.scn");
  ASSERT_EQ(script.errors.size(), 1u);
  const std::string& message = script.errors[0].message;
  for (const char* part : {"(did you mean 'true'?)", "(did you mean 'false'?)", "(did you mean '1'? 1 is left)"})
    EXPECT_NE(message.find(part), std::string::npos) << message;
}

// What each front end stores for a text: the key's own type, or the type asked for.
TEST(SettingsVocabulary, ValuesAreTypedByTheKeyOrExplicitly) {
  using Type = SettingValue::Type;
  struct Case {
    const char* key;
    const char* written;  // as a scenario writes it
    Type type;
    const char* shown;  // the value as text: true, 12, 1.5, ture
  };
  const Case cases[] = {
      {"hideLS", "YES", Type::Bool, "true"},
      {"hideLS", "0", Type::Bool, "false"},
      {"hideLS", "-string:ture", Type::String, "ture"},
      {"hideLS", "-int:1", Type::Integer, "1"},
      {"positionType", "-1", Type::Integer, "-1"},
      {"positionType", "-bool:true", Type::Bool, "true"},
      {"keepMe", "true", Type::Bool, "true"},
      {"keepMe", "yes", Type::String, "yes"},  // only a known flag takes the other spellings
      {"keepMe", "12", Type::Integer, "12"},
      {"keepMe", "-string:12", Type::String, "12"},
      {"keepMe", "-float:1.5", Type::Real, "1.5"},
      {"keepMe", "-strin:x", Type::String, "-strin:x"},  // no such type: the text as it is
      // The type ends at the first colon; the text keeps every colon after it.
      {"keepMe", "-string:a:b", Type::String, "a:b"},
      {"keepMe", "-string:http://x", Type::String, "http://x"},
      {"hideLS", "-string::", Type::String, ":"},
      {"Silenced:", "true", Type::Bool, "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.written);
    const sim::cli::ValueOrProblem got = sim::cli::scenarioSettingValue(c.key, c.written);
    if (!got.value) {
      ADD_FAILURE() << got.problem;
      continue;
    }
    EXPECT_EQ(got.value->type, c.type);
    const std::string text = c.type == Type::Bool      ? (got.value->boolean ? "true" : "false")
                             : c.type == Type::Integer ? std::to_string(got.value->integer)
                             : c.type == Type::Real    ? std::to_string(got.value->real).substr(0, 3)
                                                       : got.value->text;
    EXPECT_EQ(text, c.shown);
  }
}

// A scenario's typed value holding a colon is stored whole, as that type, and expected the same way.
TEST(SettingsVocabulary, ATypedValueKeepsEveryColon) {
  const sim::cli::Script script =
      parseScript("settings myUrl=-string:http://x pair=-string:a:b\nexpect file myUrl -string:http://x\n"
                  "pane set hideLS -string:a:b\n",
                  "s.scn");
  EXPECT_TRUE(script.ok()) << script.errors.front().message;
  EXPECT_FALSE(parseScript("settings n=-int:12:30\n", "s.scn").ok()) << "an integer with a colon is no integer";
}

// A name for a days mask is answered with the number whose bits are those days (Sunday bit 0 ...
// Saturday bit 6), worked out here from the days rather than copied from the table.
TEST(SettingsVocabulary, TheDaysMaskWordsNameTheRightNumber) {
  const int sunday = 1 << 0, saturday = 1 << 6;
  int weekdays = 0;
  for (int day = 1; day <= 5; ++day) weekdays |= 1 << day;
  const struct {
    const char* written;
    int mask;  // what is stored; 0: refused, with a hint that names `name`
    const char* name;
  } cases[] = {
      {"weekdays", weekdays, ""},
      {"weekend", sunday | saturday, ""},
      {"every-day", 127, ""},
      {"weekday", 0, "weekdays"},
      {"weekends", 0, "weekend"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const sim::cli::ValueOrProblem got = sim::cli::scenarioSettingValue("quietHoursDays", c.written);
    if (c.mask) {
      ASSERT_TRUE(got.value) << got.problem;
      EXPECT_EQ(got.value->integer, c.mask);
    } else {
      ASSERT_FALSE(got.value);
      EXPECT_NE(got.problem.find(std::string("did you mean '") + c.name + "'"), std::string::npos) << got.problem;
    }
  }
}

// The help says, for every key and family, who writes it and when the deliverables read it.
TEST(SettingsVocabulary, TheKeyReferenceSaysWhenEachKeyIsRead) {
  // One entry a line, its wrapped lines joined.
  const std::string reference = std::regex_replace(sim::cli::keyReference(2), std::regex("\n {4,}"), " ");
  for (const auto* table : {&sim::cli::knownKeys(), &sim::cli::keyFamilies()})
    for (const sim::cli::KnownKey& known : *table) {
      SCOPED_TRACE(std::string(known.key));
      ASSERT_FALSE(known.whenRead.empty());
      ASSERT_FALSE(known.writtenBy.empty());
      const size_t at = reference.find("  " + std::string(known.key) + std::string(known.after) + " (");
      ASSERT_NE(at, std::string::npos);
      const size_t next = reference.find('\n', at);
      EXPECT_NE(reference.substr(at, next - at).find("read " + std::string(known.whenRead)), std::string::npos);
    }
  // The icon's moments, which surprise a newcomer: at launch it follows quiet mode alone.
  EXPECT_NE(reference.find("At launch the icon shows exactly when quiet mode is on, whatever noIcon"), std::string::npos);
  EXPECT_NE(reference.find("by the tweak only at launch (a change shows after a respring)"), std::string::npos);
}

TEST(ModeVocabulary, RefusesBadNamesAndNamesTheNearestMode) {
  using sim::cli::unknownKeyProblem;
  // A mode's key is typed as the key it sets: the same words, the same refusals.
  EXPECT_EQ(unknownKeyProblem("mode:Sleep/hideLS"), std::nullopt);
  EXPECT_EQ(unknownKeyProblem("mode:Sleep/Silenced:com.a"), std::nullopt);
  EXPECT_EQ(unknownKeyProblem("mode:Sleep"), std::nullopt);  // the whole mode, as `remove` takes it
  const auto value = sim::cli::settingValue("mode:Sleep/quietHoursStart", std::nullopt, "22:00");
  ASSERT_TRUE(value.value);
  EXPECT_EQ(value.value->integer, 1320);
  EXPECT_NE(sim::cli::settingValue("mode:Sleep/hideLS", std::nullopt, "ture").problem.find("did you mean 'true'?"),
            std::string::npos);
  struct Case {
    std::string key;
    const char* refusal;
  } cases[] = {
      {"mode:Sleep/hideLs", "(did you mean 'mode:Sleep/hideLS'?)"},
      {"mode:Sleep/silenced:com.a", "(did you mean 'mode:Sleep/Silenced:com.a'?)"},
      {"mode:Sleep/isOrvessaActive", "a mode takes no setting 'isOrvessaActive'"},
      {"mode:Sle\x01ep/hideLS", "is no mode name"},
      {"mode:" + std::string(65, 'a') + "/hideLS", "is no mode name"},
  };
  for (const Case& c : cases) {
    const auto problem = sim::cli::scenarioSettingProblem(sim::cli::unescape(c.key), "true");
    ASSERT_TRUE(problem) << c.key;
    EXPECT_NE(problem->find(c.refusal), std::string::npos) << *problem;
  }
  // activeMode takes a name that keeps the rules, and a near miss of a defined mode is named.
  EXPECT_NE(sim::cli::settingValue("activeMode", std::nullopt, "a\tb").problem.find("is no mode name"), std::string::npos);
  host::plist::Dictionary file;
  file.setBool("mode:Sleep/hideLS", true);
  file.setBool("mode:Work/hideLS", true);
  EXPECT_EQ(sim::cli::modesIn(file), (std::vector<std::string>{"Sleep", "Work"}));
  EXPECT_EQ(sim::cli::modeNameProblem(file, "activeMode", "Slep"), "no mode named 'Slep' (did you mean 'Sleep'?)");
  EXPECT_EQ(sim::cli::modeNameProblem(file, "activeMode", "Sleep"), std::nullopt);
  EXPECT_EQ(sim::cli::modeNameProblem(file, "activeMode", "Driving"), std::nullopt);  // defined later, perhaps
}

}  // namespace
