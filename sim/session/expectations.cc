// The scenario's expectations: each compares what the phone holds with what the step says.
#include <algorithm>
#include <charconv>

#include "host/plist.h"
#include "host/runtime.h"
#include "sim/language/names.h"
#include "sim/language/settings_keys.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/notifications.h"
#include "sim/platform/process/run_loop.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "sim/platform/services/sounds_played.h"
#include "sim/platform/services/status_bar_view.h"
#include "sim/session/session.h"

namespace sim::cli {
namespace {

// The expected value in the form ValueRef::describe() gives: true, false, 42 or "text".
// "-string:1" expects the text "1", as the step that stores it writes it.
std::string expectedValue(const std::string& written) {
  // scenarioTypedValue marks a value typed as text, which is then always quoted: "-string:1" gives
  // "\"1\"", while a bare "1" gives 1. Only untyped words may become true, false, absent or a
  // number.
  const std::optional<TypedText> typed = scenarioTypedValue(written);
  const bool asText = typed && typed->type == SettingValue::Type::String;
  const std::string text = asText ? std::string(typed->text) : written;
  if (!asText && (text == "true" || text == "false" || text == "absent")) return text;
  // A number counts only when from_chars reads the whole text, so it is written back in canonical
  // form: "007" becomes 7. "12abc", "+5" (from_chars takes no plus sign) and an out-of-range value
  // fail this test and end up quoted as text.
  long long number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (!asText && error == std::errc() && end == text.data() + text.size() && !text.empty()) return std::to_string(number);
  // Quotes and backslashes are escaped so the text matches describe()'s quoted form, for example
  // a"b becomes "a\"b".
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// A key's value in the file at `path` as `expected` spells values. A key in no file is absent (and
// an expectation of a value is told that there is no file).
std::string actualValue(std::string_view path, const std::string& key, const std::string& expected) {
  // A file that exists but cannot be read yields a text that no expected value can equal. With no
  // file at all, an expectation of absent passes, and any other expectation fails with a message
  // saying the file is missing.
  std::optional<host::plist::Dictionary> dict = host::plist::readDictionary(path);
  if (!dict && host::plist::fileExists(path)) return "(the file cannot be read)";
  if (!dict) return expected == "absent" ? "absent" : "absent (no file)";
  return dict->contains(key) ? dict->get(key).describe() : "absent";
}

std::string listText(const orvessa::settings::IdentifierList& list) {
  // The items are sorted on a copy, so a failure message lists them the same way whatever order
  // the list keeps, for example [a, b].
  std::vector<std::string> items = list.items();
  std::sort(items.begin(), items.end());
  std::string text = "[";
  for (size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
  return text + "]";
}

std::string iconText(const std::optional<StatusIcon>& icon) {
  if (!icon) return "absent";
  // An alignment of 1 is printed as left; any other value is printed as right.
  return "image " + icon->image + (icon->visible ? " visible " : " hidden ") + (icon->alignment == 1 ? "left" : "right");
}

// Expected texts take the escapes that input steps take, so "\x01" expects the byte it writes.
std::string argument(const StepCall& call, size_t i) { return unescape(call.arg(i)); }

// Every caller spells both sides in the same words, so equal text means the check passes.
// Otherwise the Failure carries both strings for the report.
Session::Check compare(std::string expected, std::string actual) {
  if (expected == actual) return std::nullopt;
  return Session::Failure{std::move(expected), std::move(actual)};
}

}  // namespace

Session::Check Session::expectFilePresence(const StepCall& call) {
  const bool exists = host::plist::fileExists(kSettingsSystemPath);
  return compare(call.id() == StepId::ExpectFileExists ? "a settings file" : "no settings file",
                 exists ? "a settings file" : "no settings file");
}

Session::Check Session::expectFileWritten(const StepCall& call) {
  // The file counts as written when its identity differs from settingsBefore_, which the session
  // recorded earlier.
  const bool written = settingsIdentity() != settingsBefore_;
  return compare(call.id() == StepId::ExpectFileWritten ? "the settings file written" : "the settings file untouched",
                 written ? "the settings file written" : "the settings file untouched");
}

Session::Check Session::expectFileKeys(const StepCall& call) {
  // The count is compared as text, so "03" does not match "3 key(s)".
  const std::string wanted = argument(call, 0) + " key(s)";
  std::optional<host::plist::Dictionary> dict = host::plist::readDictionary(kSettingsSystemPath);
  // A missing or unreadable file fails at once with a reason instead of a count.
  if (!dict) return Failure{wanted, host::plist::fileExists(kSettingsSystemPath) ? "(the file cannot be read)" : "(no file)"};
  return compare(wanted, std::to_string(dict->keys().size()) + " key(s)");
}

Session::Check Session::expectFileKey(const StepCall& call) {
  // The expected spelling is worked out first because actualValue uses it to decide whether a
  // missing file reads as plain absent.
  const std::string expected = expectedValue(argument(call, 1));
  return compare(expected, actualValue(kSettingsSystemPath, argument(call, 0), expected));
}

Session::Check Session::expectTranslatorKey(const StepCall& call) {
  const std::string expected = expectedValue(argument(call, 1));
  return compare(expected, actualValue(kTranslatorSystemPath, argument(call, 0), expected));
}

Session::Check Session::expectPrefsKey(const StepCall& call) {
  std::string domain(orvessa::settings::kDomain);
  // The word any-host selects the shared preferences file. Any other word selects the ByHost file
  // named with this device's hostId. The key and the value then come from the second and third
  // words.
  std::string path = argument(call, 0) == "any-host"
                         ? "/var/mobile/Library/Preferences/" + domain + ".plist"
                         : "/var/mobile/Library/Preferences/ByHost/" + domain + "." + deviceConfig().hostId + ".plist";
  const std::string expected = expectedValue(argument(call, 2));
  return compare(expected, actualValue(path, argument(call, 1), expected));
}

Session::Check Session::expectSnapshot(const StepCall& call) {
  const orvessa::settings::SettingsSnapshot* snapshot = home_ ? home_->snapshot() : nullptr;
  // The step gets no failure here; error_ is set instead, because there is nothing to compare
  // against.
  if (!snapshot) {
    error_ = "the home screen is not running with the tweak ('start' first)";
    return std::nullopt;
  }
  auto arg = [&](size_t i) { return argument(call, i); };
  const std::string name = arg(0);
  if (name == "positionType") return compare(arg(1), std::to_string(snapshot->positionType));
  if (name == "promptPending") return compare(arg(1), snapshot->promptPending ? "true" : "false");
  // kSnapshotFlags pairs each key with a member pointer, so one loop covers every boolean field,
  // each printed as true or false.
  for (const auto& flag : orvessa::settings::kSnapshotFlags)
    if (flag.key == name) return compare(arg(1), snapshot->*flag.field ? "true" : "false");
  // Any name not matched above reads markerKeys.
  const orvessa::settings::IdentifierList& list = name == "silencedApps"   ? snapshot->silencedApps
                                                  : name == "answeredApps" ? snapshot->answeredApps
                                                  : name == "inAppApps"    ? snapshot->inAppApps
                                                                           : snapshot->markerKeys;
  // With size, the third word is compared with the list's length. Otherwise the second word has
  // means the item must be held, and any other word means it must be missing.
  if (arg(1) == "size") return compare(arg(2), std::to_string(list.size()));
  bool wanted = arg(1) == "has";
  if (list.contains(arg(2)) == wanted) return std::nullopt;
  return Failure{(wanted ? "a list holding " : "a list without ") + arg(2), listText(list)};
}

Session::Check Session::expectIcon(const StepCall& call) {
  std::optional<StatusIcon> icon = statusIcon(kIndicatorIdentifier);
  if (argument(call, 0) == "absent") return compare("absent", iconText(icon));
  if (!icon) return Failure{joinedWords(call.step, call.first), "absent"};
  std::vector<std::string> wrong;
  // Each word is checked against the icon, and image consumes the next word as the expected image
  // name. Every mismatch is collected, but the failure reports the whole step against the icon's
  // full description: expecting "visible left" from a hidden icon with alignment 2 gathers both
  // words.
  for (size_t i = 0; i < call.count(); ++i) {
    const std::string& word = call.arg(i);
    if (word == "image" && call.arg(++i) != icon->image) wrong.push_back("image " + call.arg(i));
    if ((word == "visible" && !icon->visible) || (word == "hidden" && icon->visible)) wrong.push_back(word);
    if ((word == "left" && icon->alignment != 1) || (word == "right" && icon->alignment != 2)) wrong.push_back(word);
  }
  if (wrong.empty()) return std::nullopt;
  return Failure{joinedWords(call.step, call.first), iconText(icon)};
}

Session::Check Session::expectPosts(const StepCall& call) {
  std::string name = notificationName(argument(call, 0));
  uint64_t count = postCount(name);
  // ExpectPosted counts only posts beyond the number stored in postsBefore_ for this name. The
  // other id compares postCount's total.
  if (call.id() == StepId::ExpectPosted) {
    auto before = postsBefore_.find(name);
    count -= before == postsBefore_.end() ? count : before->second;
  }
  return compare(argument(call, 1) + " post(s)", std::to_string(count) + " post(s)");
}

namespace {

// The events recorded since the last step began, for the actual side of a failure.
std::string seenText(std::vector<std::string>::const_iterator from, std::vector<std::string>::const_iterator end) {
  std::string seen;
  // Events are joined with "; ", and an empty range reads as "nothing recorded".
  for (auto it = from; it != end; ++it) seen += (seen.empty() ? "" : "; ") + *it;
  return seen.empty() ? std::string("nothing recorded") : seen;
}

}  // namespace

Session::Check Session::expectRecorded(const StepCall& call) {
  if (!home_) {
    error_ = "the home screen is not running ('start' first)";
    return std::nullopt;
  }
  const auto& events = home_->recorder().events();
  // min keeps the start inside events even when recordedMark_ is past the current end; the range
  // is then empty.
  auto from = events.begin() + static_cast<long>(std::min(recordedMark_, events.size()));
  const std::string event = argument(call, 0);
  size_t count = static_cast<size_t>(std::count(from, events.end(), event));
  // With one argument the event must occur at least once; with two, exactly the given number of
  // times.
  if (call.count() == 1) {
    if (count > 0) return std::nullopt;
    return Failure{"'" + event + "' recorded", seenText(from, events.end())};
  }
  return compare(argument(call, 1) + " time(s)", std::to_string(count) + " time(s)");
}

Session::Check Session::expectOrder(const StepCall& call) {
  if (!home_) {
    error_ = "the home screen is not running ('start' first)";
    return std::nullopt;
  }
  const auto& events = home_->recorder().events();
  auto from = events.begin() + static_cast<long>(std::min(recordedMark_, events.size()));
  std::string wanted;
  auto at = from;
  bool inOrder = true;
  // Each event is searched for after the previous match, and the position then moves one past it,
  // so one recorded event cannot satisfy two wanted ones in a row: "a then a" fails with a single
  // 'a'. After the first miss, the search stops but the loop still builds the full wanted text for
  // the message.
  for (size_t i = 0; i < call.count(); ++i) {
    const std::string event = argument(call, i);
    wanted += (i ? " then " : "") + ("'" + event + "'");
    if (inOrder) {
      at = std::find(at, events.end(), event);
      if (at == events.end())
        inOrder = false;
      else
        ++at;
    }
  }
  if (inOrder) return std::nullopt;
  return Failure{wanted, seenText(from, events.end())};
}

Session::Check Session::expectAlert(const StepCall& call) {
  auto arg = [&](size_t i) { return argument(call, i); };
  std::vector<AlertOnScreen> alerts = alertsOnScreen();
  // Only the first alert on screen is examined by every branch.
  if (arg(0) == "none") return compare("no alert", alerts.empty() ? "no alert" : "alert \"" + alerts.front().title + "\"");
  if (alerts.empty()) return Failure{arg(0) + " " + arg(1), "no alert on screen"};
  const AlertOnScreen& alert = alerts.front();
  if (arg(0) == "title") return compare(arg(1), alert.title);
  if (arg(0) == "message") return compare(arg(1), alert.message);
  // Any other first word compares the button titles, joined by commas with no spaces, for example
  // OK,Cancel.
  std::string buttons;
  for (size_t i = 0; i < alert.buttons.size(); ++i) buttons += (i ? "," : "") + alert.buttons[i];
  return compare(arg(1), buttons);
}

Session::Check Session::expectSwitchState(const StepCall& call) {
  device::SwitchPanel* panel = switchPanel();
  if (!panel) return std::nullopt;
  // A state of 1 reads as on, and any other value as off.
  return compare(argument(call, 0), panel->state() == 1 ? "on" : "off");
}

Session::Check Session::expectSwitchTitle(const StepCall& call) {
  device::SwitchPanel* panel = switchPanel();
  if (!panel) return std::nullopt;
  return compare(argument(call, 0), panel->title());
}

Session::Check Session::expectVibrations(const StepCall& call) {
  // Only effects since the step began are counted: the count soundCount gives for 4095, minus
  // vibrationsBefore_.
  return compare(argument(call, 0), std::to_string(soundCount(4095) - vibrationsBefore_));
}

Session::Check Session::expectTimers(const StepCall& call) {
  return compare(argument(call, 0), std::to_string(sim::loop::pendingTimers()));
}

Session::Check Session::expectScreen(const StepCall& call) {
  if (!home_) {
    error_ = "the home screen is not running ('start' first)";
    return std::nullopt;
  }
  auto arg = [&](size_t i) { return argument(call, i); };
  const device::PhoneState& phone = home_->phone();
  // The word lockscreen selects index 0 and centre selects 1; any other word selects the banners
  // at 2.
  const size_t which = arg(0) == "lockscreen" ? 0 : arg(0) == "centre" ? 1 : 2;
  const std::vector<std::string>& shown = which == 0 ? phone.lockScreen : which == 1 ? phone.notificationCentre : phone.banners;
  if (arg(1) == "size") return compare(arg(2), std::to_string(shown.size()));
  // The counts are kept between calls, so each call adds only the entries appended since the last
  // one. With seen at 3 and a size of 5, entries 3 and 4 are counted. A different list, or one
  // shorter than seen, is recounted from zero.
  ScreenIndex& index = screenIndex_[which];
  if (index.list != &shown || index.seen > shown.size()) index = ScreenIndex{&shown, 0, {}};
  for (; index.seen < shown.size(); ++index.seen) ++index.counts[shown[index.seen]];
  const bool present = index.counts.count(arg(2)) != 0;
  if (present == (arg(1) == "has")) return std::nullopt;
  // The newest few: enough to see what came instead.
  std::string newest = shown.size() > 8 ? "[\u2026" + std::to_string(shown.size() - 8) + " more, " : "[";
  for (size_t i = shown.size() > 8 ? shown.size() - 8 : 0; i < shown.size(); ++i)
    newest += (newest.size() > 1 && newest.back() != ' ' ? ", " : "") + shown[i];
  return Failure{(arg(1) == "has" ? "showing " : "not showing ") + arg(2), newest + "]"};
}

Session::Check Session::expectHooked(const StepCall& call) {
  if (!home_ || !home_->tweakLoaded()) {
    error_ = "the tweak is not loaded ('start' first)";
    return std::nullopt;
  }
  auto arg = [&](size_t i) { return argument(call, i); };
  // A leading + marks a class method and is stripped from the selector.
  bool classMethod = arg(1).starts_with("+");
  const std::string selector = classMethod ? arg(1).substr(1) : arg(1);
  // A misspelt name is no "no": the class and the method must exist for the answer to mean anything.
  host::rt::Class* cls = host::rt::getClass(arg(0));
  if (!cls) {
    error_ = "the home-screen process has no class '" + arg(0) + "'";
    return std::nullopt;
  }
  // A class method is looked up on the class object's class, and an instance method on the class
  // itself.
  if (!host::rt::lookup(classMethod ? host::rt::classOf(host::rt::classObject(cls)) : cls, host::rt::selector(selector))) {
    error_ = "the class " + arg(0) + " has no " + (classMethod ? "class " : "") + "method '" + selector + "'";
    return std::nullopt;
  }
  bool hooked = home_->isReplaced(arg(0), selector, classMethod);
  return compare(arg(2), hooked ? "yes" : "no");
}

Session::Check Session::expectLaunches(const StepCall& call) {
  // With no home screen, the launch count is taken as 0.
  return compare(argument(call, 0), std::to_string(home_ ? home_->launches() : 0));
}

// The expected time must be spelled as clockFace() spells it, with no leading zero on the hour,
// for example 0:41.
Session::Check Session::expectClock(const StepCall& call) { return compare(argument(call, 0), clockFace()); }

}  // namespace sim::cli
