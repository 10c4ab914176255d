/*
 * Describes every settings key the tools know and turns written values into typed setting values.
 * knownKeys holds the exact keys and keyFamilies the families matched by prefix. knownKeyFor looks
 * a key up, trying `mode:` keys first, then exact keys, then prefixes, and nearly everything else
 * goes through it. settingValue parses text by an explicit type, by the key's declared type, or by
 * guessing for keys it does not know. The problem functions build refusals that carry a suggestion
 * from nearest or didYouMean, and keyReference prints both tables as wrapped help text. The
 * scenario functions add the "-TYPE:TEXT" form on top of settingValue.
 */
#include "sim/language/settings_keys.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <algorithm>

#include "settings/modes.h"
#include "settings/quiet_hours.h"
#include "settings/settings_file.h"
#include "sim/language/schedule_words.h"
#include "sim/language/vocabulary.h"

namespace sim::cli {
namespace {

namespace settings = orvessa::settings;

// Most keys reach the tweak through its snapshot, rebuilt from the file at launch and whenever the
// change notification arrives: a file changed without a post shows at the next post or respring.
constexpr std::string_view kLoad = "by the tweak at launch and at every change notification";
// The writer named by keys that only the pane sets; kLoad is the matching reader for most of them.
constexpr std::string_view kPane = "the settings pane";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Case is ignored: "YES" and "True" are true. Anything else, the empty string included, gives
// nothing.
std::optional<bool> parseBool(std::string_view text) {
  const std::string word = lower(text);
  if (word == "true" || word == "yes" || word == "1") return true;
  if (word == "false" || word == "no" || word == "0") return false;
  return std::nullopt;
}

// The whole text must be one decimal integer. "12abc", "" and "+5" fail (from_chars takes no '+'),
// and so does a number too large for int64_t.
std::optional<int64_t> parseInteger(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// from_chars reads "inf" and "nan" as numbers; the isfinite test refuses them here.
std::optional<double> parseReal(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The value builders set the type and only the field that type uses.
SettingValue boolValue(bool value) {
  SettingValue v;
  v.type = SettingValue::Type::Bool;
  v.boolean = value;
  return v;
}

SettingValue integerValue(int64_t value) {
  SettingValue v;
  v.type = SettingValue::Type::Integer;
  v.integer = value;
  return v;
}

SettingValue stringValue(std::string_view text) {
  SettingValue v;
  v.type = SettingValue::Type::String;
  v.text = text;
  return v;
}

// A refusal carries no value, only the message saying why.
ValueOrProblem refused(std::string problem) { return {std::nullopt, std::move(problem)}; }

// A value that does not fit the known key `known`: why, and the nearest value that does.
std::string misfit(std::string_view key, const KnownKey& known, std::string_view text) {
  // The message follows the key's description, tested in this order: bool, time of day, days, and
  // anything else is described as an integer.
  std::string message = "'" + shown(key) + "' takes ";
  std::string hint;
  if (known.type == "bool") {
    message += "a boolean (true, false, yes, no, 1, 0)";
    hint = didYouMean(text, {"true", "false", "yes", "no"});
  } else if (known.words == KnownKey::Words::Clock) {
    message += "a time of day as HH:MM (22:00) or minutes after midnight (1320)";
  } else if (known.words == KnownKey::Words::Days) {
    message += "days: every-day, weekdays, weekend, day names such as mon,wed,fri, or the days' sum (62)";
    hint = daysHint(text);
  } else {
    message += "an integer";
    if (!known.named.empty()) {
      std::vector<std::string> names;
      for (const auto& [name, value] : known.named) names.emplace_back(name);
      // A key with named integers matches the text against the names and offers the number,
      // because the key stores numbers. For positionType, "left" gives " (did you mean '1'? 1 is
      // left)". The inner loop finds the value of the name that nearest returned.
      if (auto name = nearest(text, names))
        for (const auto& [word, value] : known.named)
          if (word == *name) hint = " (did you mean '" + std::to_string(value) + "'? " + std::to_string(value) + " is " + *name + ")";
    }
  }
  return message + ", not '" + shown(text) + "'" + hint;
}

// An integer key's value in words: "22:00" for a time of day, "weekdays" for days.
std::optional<int64_t> integerInWords(const KnownKey& known, std::string_view text) {
  // Only the Clock and Days keys accept words. A key with None has to be written as digits.
  switch (known.words) {
    case KnownKey::Words::Clock: return minutesOfClock(text);
    case KnownKey::Words::Days: return daysNamed(text);
    case KnownKey::Words::None: break;
  }
  return std::nullopt;
}

}  // namespace

// Each entry lists, in order: the key, its type name, its meaning, who writes it and when it is
// read. Some entries then add a placeholder, named integers and the words their value accepts. The
// table is built once. Its order is the order keyReference prints, and its names are the
// suggestions unknownKeyProblem offers.
const std::vector<KnownKey>& knownKeys() {
  namespace key = settings::key;
  static const std::vector<KnownKey> keys = {
      {key::isOrvessaActive, "bool", "quiet mode is on",
       "the pane, the toggle, the switch, the ringer follow, the count-down",
       "by the tweak at launch and at every change notification; by the switch at every state query"},
      {key::hideLS, "bool", "while quiet, silenced apps' bulletins are held back from the lock screen", kPane, kLoad},
      {key::inNoti, "bool", "while quiet, silenced apps' banners are held back", kPane, kLoad},
      {key::noNotiNC, "bool", "while quiet, silenced apps' bulletins are kept out of the notification centre", kPane, kLoad},
      {key::hideNC, "bool", "while quiet, the lock screen suppresses the notification centre", kPane, kLoad},
      {key::playSound, "bool", "a bulletin held back from the lock screen still plays its sound", kPane, kLoad},
      {key::playSound2, "bool", "a banner held back still plays its sound", kPane, kLoad},
      {key::noIcon, "bool",
       "the icon is wanted: the toggle, the switch, the ringer follow and the count-down show it when they turn "
       "quiet mode on, and the switch and the ringer follow hide it when they turn it off",
       kPane,
       "by the tweak at launch and at every change notification, and by the switch when it applies a state or "
       "starts a count-down; it matters only when one of them switches. At launch the icon shows exactly when quiet "
       "mode is on, whatever noIcon: with noIcon unset it stays after the switch or the ringer turns quiet mode off "
       "(the toggle's off and the count-down's end hide it always)"},
      {key::iconNoti, "bool",
       "with noIcon: a held-back bulletin is marked (listItem:SECTION) and the icon reads Noti; the app coming to "
       "the front releases its mark",
       kPane, kLoad},
      {key::positionType, "int", "the icon's place: 0 (or absent) right, 1 left, any other value no icon", kPane,
       "by the tweak only at launch (a change shows after a respring); by the switch when it applies a state or "
       "starts a count-down",
       {}, {{"right", 0}, {"left", 1}}},
      {key::vibrateEnabled, "bool", "the toggle and the switch vibrate when they change quiet mode", kPane,
       "by the tweak at launch and at every change notification; by the switch when it applies a state"},
      {key::checkApp, "bool", "an app with no Silenced: key that comes to the front is asked whether to silence it",
       kPane, kLoad},
      {key::inCall, "bool", "quiet mode keeps calls away: the front-app pass arms inCallDetectEnabled", kPane, kLoad},
      {key::inCallDetectEnabled, "bool", "calls are kept away now while quiet", "the tweak (front-app pass, toggle)",
       kLoad},
      {key::enableInApp, "bool", "in-app mode: quiet while an app marked inAppVesk: is in front", kPane, kLoad},
      {key::isOrvessaInAppActive, "bool", "an inAppVesk: app is in front now", "the tweak (front-app pass)", kLoad},
      {key::inNotiInApp, "bool", "in in-app mode, bulletin banners are held back", kPane, kLoad},
      {key::inCallInApp, "bool", "in in-app mode, calls are kept away", kPane, kLoad},
      {key::ringerMuted, "bool", "the ringer switch turns quiet mode on (muted) and off", kPane, kLoad},
      {key::videoDetect, "bool", "media playback is followed (isVideoDetectEnabled)", kPane, kLoad},
      {key::isVideoDetectEnabled, "bool", "media is playing: bulletin banners and calls are held back",
       "the tweak (playback follow)", kLoad},
      {key::repeatedCalls, "bool",
       "while quiet mode keeps calls away, a caller's second call within three minutes of a refused one rings "
       "(once; the next is refused again)",
       kPane, kLoad},
      {key::quietHours, "bool",
       "quiet hours: quiet mode goes on at quietHoursStart and off at quietHoursEnd, on quietHoursDays; the switch's "
       "title says until when quiet mode stays on",
       kPane, "by the tweak at launch and at every change notification (the next boundary is armed again); by the switch "
       "at every title query"},
      {key::quietHoursStart, "int",
       "quiet hours begin: minutes after local midnight, 0-1439, given as HH:MM or minutes (22:00 is 1320); absent, "
       "odd or equal to the end: no schedule",
       kPane, "as quietHours", {}, {}, KnownKey::Words::Clock},
      {key::quietHoursEnd, "int",
       "quiet hours end: minutes after local midnight, as HH:MM or minutes; before the start: the next day", kPane,
       "as quietHours", {}, {}, KnownKey::Words::Clock},
      {key::quietHoursDays, "int",
       "the days a period starts on: Sunday 1, Monday 2, Tuesday 4 ... Saturday 64, added up; given as every-day "
       "(127), weekdays (62), weekend (65), day names (mon,wed,fri; sun..sat) or the sum; absent: every day; 0 or any "
       "other value: no schedule",
       kPane, "as quietHours", {}, {}, KnownKey::Words::Days},
      {key::silenceAll, "bool", "while quiet, every app is held back as if silenced (mostly a mode's own)", kPane, kLoad},
      {key::allowedMessages, "bool",
       "while quiet, a message from an allowed person (Allowed:SENDER) is held back from no surface", kPane, kLoad},
      {key::timeSensitive, "bool", "while quiet, a time-sensitive notification is held back from no surface", kPane,
       kLoad},
      {key::activeMode, "string",
       "the named mode that is on, or that the toggle, the switch and the count-down turn on next; absent or naming no "
       "mode: the default mode (the top-level keys)",
       "the pane, the schedules (at a boundary)", kLoad},
      {key::quietHoursApplied, "int",
       "the last quiet-hours boundary the tweak applied (seconds since 1970 UTC), so a respring neither repeats nor loses one",
       "the tweak (at a boundary; removed when quiet hours are off)", "by the tweak at launch and at every change notification"},
  };
  return keys;
}

// Families are matched by prefix. The sixth field names what follows the prefix in the help text,
// such as Silenced:APP. The mode family is found here only for the bare prefix, because
// knownKeyFor handles every longer `mode:` key itself.
const std::vector<KnownKey>& keyFamilies() {
  static const std::vector<KnownKey> families = {
      {settings::kSilencedPrefix, "bool", "true silences APP; any value: answered, not asked again",
       "the app prompt (through the preference domain), the pane", kLoad, "APP"},
      {settings::kInAppPrefix, "bool", "true: APP in front turns in-app mode on", kPane, kLoad, "APP"},
      {settings::kMarkerPrefix, "bool", "a held-back bulletin's mark",
       "the tweak (set on a hold-back; removed by the notification centre, the app in front, the count-down's end)",
       "by the tweak at launch and at every change notification; the markers' removers look through the file's keys",
       "SECTION"},
      {settings::kAllowedPrefix, "bool",
       "true: calls from CALLER (as the network gives it, exactly) ring while quiet mode keeps calls away; in-app "
       "mode and playback still keep them away",
       kPane, kLoad, "CALLER"},
      {settings::kModePrefix, "any",
       "a named mode's own KEY, as the top level takes it (hideLS, inNoti, noNotiNC, hideNC, playSound, playSound2, "
       "inCall, repeatedCalls, silenceAll, allowedMessages, timeSensitive, the quietHours keys, Silenced:APP, "
       "Allowed:CALLER) or image (the status-bar image); while the mode is on it replaces the top level's",
       kPane, kLoad, "NAME/KEY"},
  };
  return families;
}

namespace {

// A mode's image: a key only inside a mode.
const KnownKey kModeImage{settings::key::modeImage, "string", "the status-bar image while the mode is on", kPane, kLoad};

// The name's rules, said once for every refusal.
std::string badModeName(std::string_view name) {
  return "'" + shown(name) + "' is no mode name: 1 to " + std::to_string(settings::kLongestModeName) +
         " bytes of text, with no control character and no '/'";
}

// What `mode:NAME/KEY` sets, when the key is one: the known key its KEY is.
const KnownKey* modeSettingFor(std::string_view key) {
  // No entry comes back when the key does not split or its inner key is not one a mode takes.
  // image has its own entry because the top level has no such key. Any other inner key borrows the
  // top-level entry, so "mode:NAME/hideLS" is checked as a bool.
  const std::optional<settings::ModeKey> split = settings::splitModeKey(key);
  if (!split || !settings::isModeSetting(split->key)) return nullptr;
  if (split->key == settings::key::modeImage) return &kModeImage;
  return knownKeyFor(split->key);
}

// Why a `mode:` key is refused: a name that breaks the rules, or a KEY no mode takes (with the
// nearest one it does). Nothing for a key that fits.
std::optional<std::string> modeKeyProblem(std::string_view key) {
  // rest is everything after the `mode:` prefix, where the mode's name and its own key live.
  const std::string_view rest = key.substr(settings::kModePrefix.size());
  const size_t slash = rest.find('/');
  // `mode:NAME` alone is the whole mode, as `remove` takes it.
  if (slash == std::string_view::npos)
    return settings::isValidModeName(rest) ? std::nullopt : std::optional<std::string>(badModeName(rest));
  const std::string_view name = rest.substr(0, slash), inner = rest.substr(slash + 1);
  if (!settings::isValidModeName(name)) return badModeName(name);
  // A valid name with a key that a mode takes is no problem.
  if (settings::isModeSetting(inner)) return std::nullopt;
  // The candidates for a correction are the top-level keys a mode takes, plus image.
  std::vector<std::string> settingsOfAMode;
  for (const KnownKey& known : knownKeys())
    if (settings::isModeSetting(known.key)) settingsOfAMode.emplace_back(known.key);
  settingsOfAMode.emplace_back(settings::key::modeImage);
  std::optional<std::string> meant = nearest(inner, settingsOfAMode);
  // When no whole key is near, only the family prefix inside the mode is corrected, and the
  // identifier after its colon is kept.
  if (!meant)
    if (size_t colon = inner.find(':'); colon != std::string_view::npos)
      if (auto prefix = nearest(inner.substr(0, colon + 1), {std::string(settings::kSilencedPrefix), std::string(settings::kAllowedPrefix)}))
        meant = *prefix + std::string(inner.substr(colon + 1));
  std::string problem = "a mode takes no setting '" + shown(inner) + "'";
  // The suggestion is rebuilt as a complete mode key under the same name, so it can be pasted as
  // it is.
  if (meant) return problem + " (did you mean '" + shown(settings::modeKey(name, *meant)) + "'?)";
  return problem + "; it takes the top level's quiet-mode keys (hideLS, Silenced:APP, quietHoursStart, ...) and image";
}

}  // namespace

const KnownKey* knownKeyFor(std::string_view key) {
  // A `mode:` key is looked up through its inner key only when something follows the prefix. Exact
  // keys are tried before families, so an exact key wins over a family prefix it happens to start
  // with.
  if (settings::hasPrefix(key, settings::kModePrefix) && key != settings::kModePrefix) return modeSettingFor(key);
  for (const KnownKey& known : knownKeys())
    if (known.key == key) return &known;
  for (const KnownKey& family : keyFamilies())
    if (key.starts_with(family.key)) return &family;
  return nullptr;
}

bool isKnownKey(std::string_view key) { return knownKeyFor(key) != nullptr; }

std::optional<std::string> unknownKeyProblem(std::string_view key) {
  // Every key with the `mode:` prefix is judged by modeKeyProblem, even one that knownKeyFor would
  // resolve.
  if (settings::hasPrefix(key, settings::kModePrefix)) return modeKeyProblem(key);
  if (isKnownKey(key)) return std::nullopt;
  std::vector<std::string> names;
  for (const KnownKey& known : knownKeys()) names.emplace_back(known.key);
  std::optional<std::string> meant = nearest(key, names);
  // A misspelt family keeps its identifier: "silenced:com.a" is "Silenced:com.a".
  if (!meant)
    if (size_t colon = key.find(':'); colon != std::string_view::npos) {
      std::vector<std::string> prefixes;
      for (const KnownKey& family : keyFamilies()) prefixes.emplace_back(family.key);
      if (auto prefix = nearest(key.substr(0, colon + 1), prefixes)) meant = *prefix + std::string(key.substr(colon + 1));
    }
  // Anything else is a key of the user's own: the store's promise is to keep it.
  if (!meant) return std::nullopt;
  return "unknown settings key '" + shown(key) + "' (did you mean '" + shown(*meant) + "'?)";
}

// Each entry's head is "key (type)", padded to column 30 past the margin, or followed by 2 spaces
// if it is longer. Its meaning is wrapped to width 100 and continued at margin + 30. A second line
// at margin + 4 says who writes the key and when it is read. With indent 2, "hideLS (bool)" is 13
// characters, gets 17 spaces of padding, and its meaning starts at column 32.
std::string keyReference(size_t indent) {
  constexpr size_t kWidth = 100;
  std::string out;
  const std::string margin(indent, ' '), deeper(indent + 4, ' ');
  // `text` from column `column` on, its lines broken between words before kWidth and continued at `hang`.
  auto wrapped = [&](std::string_view text, size_t column, const std::string& hang) {
    // A line that does not fit is broken at the last space that keeps it within kWidth. A word too
    // long for that breaks at the next space after it, so it runs past the width instead of being
    // cut.
    for (size_t at = 0; at < text.size();) {
      size_t end = text.size();
      if (column + (end - at) > kWidth) {
        const size_t space = text.rfind(' ', at + (kWidth > column ? kWidth - column : 0));
        end = space != std::string_view::npos && space > at ? space : text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
      }
      out += std::string(text.substr(at, end - at)) + "\n";
      // The space at the break is skipped, so no continued line starts with one.
      at = end < text.size() ? end + 1 : end;
      // The hanging indent is written only when more text follows, so the last line has no
      // trailing spaces.
      if (at < text.size()) out += hang;
      column = hang.size();
    }
  };
  auto entry = [&](std::string head, const KnownKey& known) {
    head += " (" + std::string(known.type) + ")";
    const size_t pad = head.size() < 30 ? 30 - head.size() : 2;
    out += margin + head + std::string(pad, ' ');
    wrapped(known.meaning, indent + head.size() + pad, std::string(indent + 30, ' '));
    // wrapped writes no margin before its first line, so the writer line's indent is written here
    // first.
    out += deeper;
    wrapped("written by " + std::string(known.writtenBy) + "; read " + std::string(known.whenRead), deeper.size(), deeper);
  };
  for (const KnownKey& known : knownKeys()) entry(std::string(known.key), known);
  for (const KnownKey& family : keyFamilies()) entry(std::string(family.key) + std::string(family.after), family);
  return out;
}

// Each type has two names, matched with case kept: "Bool" is no type name.
std::optional<SettingValue::Type> valueTypeNamed(std::string_view name) {
  if (name == "bool" || name == "boolean") return SettingValue::Type::Bool;
  if (name == "int" || name == "integer") return SettingValue::Type::Integer;
  if (name == "float" || name == "real") return SettingValue::Type::Real;
  if (name == "string") return SettingValue::Type::String;
  return std::nullopt;
}

ValueOrProblem settingValue(std::string_view key, std::optional<SettingValue::Type> type, std::string_view text) {
  using Type = SettingValue::Type;
  // An explicit type is parsed strictly and skips every check on the key: "-string:" stores any
  // text, even in an int key.
  if (type) {
    switch (*type) {
      case Type::Bool:
        if (auto value = parseBool(text)) return {boolValue(*value), {}};
        return refused("not a boolean: '" + shown(text) + "' (true, false, yes, no, 1, 0)" +
                       didYouMean(text, {"true", "false", "yes", "no"}));
      case Type::Integer:
        if (auto value = parseInteger(text)) return {integerValue(*value), {}};
        return refused("not an integer: '" + shown(text) + "'");
      case Type::Real:
        if (auto value = parseReal(text)) {
          SettingValue v;
          v.type = Type::Real;
          v.real = *value;
          return {v, {}};
        }
        return refused("not a number: '" + shown(text) + "'");
      case Type::String: return {stringValue(text), {}};
    }
  }
  // A known key is parsed by its declared type. Any text that does not fit ends in the misfit
  // refusal below.
  if (const KnownKey* known = knownKeyFor(key)) {
    if (known->type == "string") {
      // A mode's name (and an image's) is drawn on every screen: held to the name's rules.
      if (!settings::isValidModeName(text)) return refused(badModeName(text));
      return {stringValue(text), {}};
    }
    // A bool key's text that is not a boolean falls through to the refusal at the end of this
    // block.
    if (known->type == "bool")
      if (auto value = parseBool(text)) return {boolValue(*value), {}};
    if (known->type == "int") {
      if (auto value = parseInteger(text)) return {integerValue(*value), {}};
      if (auto value = integerInWords(*known, text)) return {integerValue(*value), {}};
    }
    return refused(misfit(key, *known, text));
  }
  // For a key nobody knows, only exactly "true" and "false" become booleans (case counts here,
  // unlike parseBool). A whole integer becomes an int. Anything else, "yes" included, is kept as
  // text.
  if (text == "true" || text == "false") return {boolValue(text == "true"), {}};
  if (auto value = parseInteger(text)) return {integerValue(*value), {}};
  return {stringValue(text), {}};
}

std::optional<std::string> realValueProblem(std::string_view name) {
  namespace key = orvessa::settings::key;
  // Only the two clock keys refuse a real number; for any other name there is nothing to say.
  if (name != key::quietHoursStart && name != key::quietHoursEnd) return std::nullopt;
  return "'" + shown(name) + "' takes whole minutes after local midnight as an integer (1320 is 22:00), not a real";
}

// Offers values for completion: nothing for an unknown key, true and false for a bool, whole hours
// for a clock, the day words for days. Otherwise it offers the numbers of the named values, "0"
// and "1" for positionType. A plain integer or string key gets an empty list.
std::vector<std::string> valueChoices(std::string_view key) {
  const KnownKey* known = knownKeyFor(key);
  if (!known) return {};
  if (known->type == "bool") return {"true", "false"};
  switch (known->words) {
    case KnownKey::Words::Clock: return clockExamples();
    case KnownKey::Words::Days: return dayWords();
    case KnownKey::Words::None: break;
  }
  std::vector<std::string> numbers;
  for (const auto& [name, value] : known->named) numbers.push_back(std::to_string(value));
  return numbers;
}

bool offersText(std::string_view key) {
  // Text in an integer key reads as no value at all: "22:00" as text is a schedule that never fires.
  const KnownKey* known = knownKeyFor(key);
  // This is also true for a key nobody knows, since any text may be stored in it.
  return !known || known->type != "int";
}

std::optional<TypedText> scenarioTypedValue(std::string_view written) {
  // The form is "-TYPE:TEXT": "-int:5" is an Integer with the text "5", and "-string:a:b" keeps
  // "a:b". "-5" has no colon and "-1:00" names no type, so both give nothing and are then read
  // untyped.
  if (!written.starts_with('-')) return std::nullopt;
  const size_t colon = written.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<SettingValue::Type> type = valueTypeNamed(written.substr(1, colon - 1));
  if (!type) return std::nullopt;
  return TypedText{*type, written.substr(colon + 1)};
}

ValueOrProblem scenarioSettingValue(std::string_view key, std::string_view written) {
  if (std::optional<TypedText> typed = scenarioTypedValue(written)) return settingValue(key, typed->type, typed->text);
  ValueOrProblem result = settingValue(key, std::nullopt, written);
  // For a refused value in a key that takes text, the message adds the "-string:" form that stores
  // the text as written.
  if (!result.value && offersText(key)) result.problem += "; -string:" + shown(written) + " stores the text as it is";
  return result;
}

std::optional<std::string> scenarioSettingProblem(std::string_view key, std::string_view written) {
  // The key is checked before its value. A key with no near known name passes, and its value is
  // then read untyped.
  if (auto problem = unknownKeyProblem(key)) return problem;
  ValueOrProblem value = scenarioSettingValue(key, written);
  if (!value.value) return value.problem;
  return std::nullopt;
}

std::vector<std::string> modesIn(const host::plist::Dictionary& settings) {
  std::vector<std::string> names;
  // Only keys that split as mode keys add a name, and each name is kept once; the values are not
  // looked at.
  settings.forEach([&](std::string_view key, host::plist::ValueRef) {
    if (const std::optional<settings::ModeKey> split = settings::splitModeKey(key))
      if (std::find(names.begin(), names.end(), split->mode) == names.end()) names.emplace_back(split->mode);
  });
  return names;
}

std::optional<std::string> modeNameProblem(const host::plist::Dictionary& settings, std::string_view key,
                                           std::string_view value) {
  // Only activeMode is checked. A value that names a mode passes, and so does a value with no near
  // name, which means the default mode.
  if (key != settings::key::activeMode) return std::nullopt;
  const std::vector<std::string> names = modesIn(settings);
  if (std::find(names.begin(), names.end(), value) != names.end()) return std::nullopt;
  const std::optional<std::string> meant = nearest(value, names);
  if (!meant) return std::nullopt;
  return "no mode named '" + shown(value) + "' (did you mean '" + shown(*meant) + "'?)";
}

std::optional<std::string> unexpectedTypeProblem(std::string_view key, std::string_view valueType) {
  const KnownKey* known = knownKeyFor(key);
  // Nothing is said for an unknown key or a matching type. hideLS stored as an int gives "'hideLS'
  // holds an int; the deliverables read it as a bool".
  if (!known || known->type == valueType) return std::nullopt;
  return "'" + shown(key) + "' holds " + (valueType == "int" ? std::string("an int") : "a " + std::string(valueType)) +
         "; the deliverables read it as " + (known->type == "int" ? "an int" : "a " + std::string(known->type));
}

}  // namespace sim::cli
