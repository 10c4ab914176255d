// The settings vocabulary: every key the deliverables read, its type, who writes it and when it is
// read, and the rules every front end (scenario steps, `pane set`, orvessa-prefs, the live page)
// applies to a key and a value before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/plist.h"

namespace sim::cli {

// A key of the settings file as the deliverables know it, or a family: a prefix followed by an
// identifier ("Silenced:" + an app's bundle identifier).
struct KnownKey {
  std::string_view key;        // the key, or the family's prefix
  std::string_view type;       // bool, int
  std::string_view meaning;    // one line
  std::string_view writtenBy;  // who stores it
  std::string_view whenRead;   // when it is read, and so when a change shows
  std::string_view after = {}; // a family's identifier, as the help names it: APP, SECTION
  // Words a user may type for an integer's values, "left" for 1: only offered as a did-you-mean.
  std::vector<std::pair<std::string_view, int64_t>> named = {};
  // Words an integer key takes for its values as well as numbers: a time of day, days by name.
  enum class Words { None, Clock, Days };
  Words words = Words::None;
};
const std::vector<KnownKey>& knownKeys();
const std::vector<KnownKey>& keyFamilies();

// The entry a key belongs to: a known key, or a family whose prefix it starts with (an empty
// identifier too: "Silenced:" is a Silenced: key like any other). Null for a key of one's own.
const KnownKey* knownKeyFor(std::string_view key);
bool isKnownKey(std::string_view key);

// A key that is a near miss of a known one ("hideLs", "silenced:com.a"), with the known form
// named; nothing for a known key and for a key of the user's own, which the file keeps as it is.
std::optional<std::string> unknownKeyProblem(std::string_view key);

// The keys and families as `--help` lists them: type, meaning, who writes each, when it is read.
std::string keyReference(size_t indent);

// A value as it goes into the settings file.
struct SettingValue {
  enum class Type { Bool, Integer, Real, String };
  Type type = Type::String;
  bool boolean = false;
  int64_t integer = 0;
  double real = 0;
  std::string text;
};

// A value type as the tools spell it: bool, int (integer), float (real), string. Nothing for others.
std::optional<SettingValue::Type> valueTypeNamed(std::string_view name);

struct ValueOrProblem {
  std::optional<SettingValue> value;
  std::string problem;  // when there is no value: why, with the nearest fitting value
};

// `text` as the value of `key`. With an explicit type it is taken as that type whatever the key
// (that is how a test stores "ture" in a flag: the deliverables read strings as flags). Untyped,
// a known key takes its own type only (a boolean as true, false, yes, no, 1 or 0; an integer), and
// a value that does not fit is refused with the nearest one that does; any other key takes
// true|false as a boolean, an integer, or else the text.
ValueOrProblem settingValue(std::string_view key, std::optional<SettingValue::Type> type, std::string_view text);

// Why a tool (orvessa-prefs, the settings pane) must not store a real in `key`: the schedule's
// times are whole minutes after midnight, and a pane writes them as integers. Nothing for any other
// key. (A scenario's own `settings KEY=-float:X` still stores any odd value.)
std::optional<std::string> realValueProblem(std::string_view key);

// Values to offer for `key` as one types it: true and false for a boolean, times as HH:MM, day
// names, an integer's named values. Empty for a key of one's own.
std::vector<std::string> valueChoices(std::string_view key);

// Whether a refusal of an untyped value may point to storing it as text: not for an integer key,
// whose text the deliverables read as no value (a flag holding "ture" is how tests try a misreading).
bool offersText(std::string_view key);

// The scenario's spelling of a typed value, "-string:ture", "-int:1": the type and the text after
// the colon. Nothing when `written` names no type (then it is an untyped value).
struct TypedText {
  SettingValue::Type type;
  std::string_view text;
};
std::optional<TypedText> scenarioTypedValue(std::string_view written);
// A scenario's KEY=VALUE value (after unescaping), typed or not, as settingValue takes it.
ValueOrProblem scenarioSettingValue(std::string_view key, std::string_view written);

// Checks a step's KEY VALUE before anything runs: a near-miss key, or a value that does not fit.
std::optional<std::string> scenarioSettingProblem(std::string_view key, std::string_view written);

// How a value found in a file disagrees with a known key's type ("positionType" holding a
// boolean), for tools that take a file as it is but say so; nothing when it fits or the key is
// the user's own. `valueType` is the value's own: bool, int, float, string, date, data, array, dict.
std::optional<std::string> unexpectedTypeProblem(std::string_view key, std::string_view valueType);

// The named modes the file defines (its `mode:NAME/...` keys), in the order they first come.
std::vector<std::string> modesIn(const host::plist::Dictionary& settings);
// Why `activeMode` should not be set to `value`: it names no mode of the file, but one is a near
// miss ("Slep": did you mean 'Sleep'?). Nothing for any other key, a defined mode, or a name far
// from every mode (a mode may be defined after it is named).
std::optional<std::string> modeNameProblem(const host::plist::Dictionary& settings, std::string_view key,
                                           std::string_view value);

}  // namespace sim::cli
