/*
 * Holds the table of scenario steps, one row per StepId, and checks a parsed step against it.
 * findCommand picks a step's row by the longest run of leading words that names a verb.
 * checkArguments then checks the argument count, each argument's kind, and last the row's rule for
 * arguments that depend on each other, returning the first problem as a message.
 * unknownStepMessage and commandReference turn the same table into refusals with a suggestion and
 * into the help listing.
 */
#include "sim/language/commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>
#include <unordered_map>

#include "settings/snapshot.h"
#include "sim/language/vocabulary.h"

namespace sim::cli {
namespace {

// True only when the whole text is one integer in long long range. from_chars takes a leading '-'
// but not '+', so "-3" passes while "+3", "1.5" (parsing stops at the dot), "" and a value past
// the range all fail.
bool isInteger(std::string_view text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Snapshot names that take true|false are the keys of kSnapshotFlags, with promptPending accepted
// alongside them.
bool isFlagName(std::string_view name) {
  for (const auto& flag : orvessa::settings::kSnapshotFlags)
    if (flag.key == name) return true;
  return name == "promptPending";
}

// These are the four snapshot lists that take has|lacks ID or size N. The suggestion list in
// snapshotRule names the same four, so a list added here must be added there too.
bool isListName(std::string_view name) {
  return name == "silencedApps" || name == "answeredApps" || name == "inAppApps" || name == "markerKeys";
}

// Splits a '|'-separated text, and the loop runs while at <= size so that the part after the last
// bar is kept. Traced on "yes|no": end 3 gives "yes", at becomes 4, end 6 gives "no", and at 7
// stops the loop. An empty text or a trailing bar yields an empty option.
std::vector<std::string> choicesOf(std::string_view choices) {
  std::vector<std::string> options;
  for (size_t at = 0; at <= choices.size();) {
    size_t end = choices.find('|', at);
    if (end == std::string_view::npos) end = choices.size();
    options.emplace_back(choices.substr(at, end - at));
    at = end + 1;
  }
  return options;
}

// Builds the refusal for a value outside a fixed set. When didYouMean finds a near option, the
// message ends in its hint; otherwise it lists every option, e.g. "(one of: mute, unmute)".
std::string oneOf(std::string_view what, std::string_view value, std::string_view choices) {
  const std::vector<std::string> options = choicesOf(choices);
  std::string listed;
  for (const std::string& option : options) listed += (listed.empty() ? "" : ", ") + option;
  std::string hint = didYouMean(value, options);
  return "unknown " + std::string(what) + " '" + shown(value) + "'" + (hint.empty() ? " (one of: " + listed + ")" : hint);
}

// Returns nullopt for an integer as isInteger reads it; otherwise the message, with the text
// escaped by shown.
std::optional<std::string> notANumber(const std::string& text) {
  if (isInteger(text)) return std::nullopt;
  return "not a number: '" + shown(text) + "'";
}

// --- Rules over arguments that depend on each other ----------------------------------------------

std::optional<std::string> switchProcessRule(const StepCall& call) {
  // Two shapes pass: exactly "apply N" with N an integer, or exactly one word among on, off and
  // state. "apply x", "apply" alone and "on 2" all fall to the refusal. The table takes one or two
  // words, so the count is 1 or 2 here.
  const bool apply = call.arg(0) == "apply" && call.count() == 2 && isInteger(call.arg(1));
  if (!apply && (call.count() != 1 || (call.arg(0) != "on" && call.arg(0) != "off" && call.arg(0) != "state")))
    return "expected: switch process on|off|state|apply N";
  return std::nullopt;
}

// Chooses the check by the first argument. A flag takes true|false, positionType an integer, and a
// list either has|lacks with an ID or size with an integer; any other name is refused with a
// suggestion drawn from every snapshot name. The table allows two or three arguments, so each
// branch pins its own count: "hideLS true extra" fails on count != 2.
std::optional<std::string> snapshotRule(const StepCall& call) {
  const std::string& name = call.arg(0);
  const size_t count = call.count();
  if (isFlagName(name)) {
    if (count != 2 || (call.arg(1) != "true" && call.arg(1) != "false")) return "expected: expect snapshot " + name + " true|false";
  } else if (name == "positionType") {
    if (count != 2 || !isInteger(call.arg(1))) return "expected: expect snapshot positionType N";
  } else if (isListName(name)) {
    if (count != 3 || (call.arg(1) != "has" && call.arg(1) != "lacks" && call.arg(1) != "size"))
      return "expected: expect snapshot " + name + " has|lacks ID, or size N";
    // Only size needs a number; has and lacks take any ID, so their third word is not checked.
    if (call.arg(1) == "size") return notANumber(call.arg(2));
  } else {
    // Keep this in step with isFlagName and isListName: a name they accept but this list lacks
    // could never be suggested.
    std::vector<std::string> names = {"positionType", "promptPending", "silencedApps", "answeredApps", "inAppApps", "markerKeys"};
    for (const auto& flag : orvessa::settings::kSnapshotFlags) names.emplace_back(flag.key);
    return "the snapshot has no '" + shown(name) + "'" + didYouMean(name, names);
  }
  return std::nullopt;
}

// Argument 0 is APP, and the rest are read in any order. "from" takes the next word as SENDER, and
// each option is allowed once. Traced on "com.a from +1 time-sensitive": from is read at 1, +1 is
// skipped at 2, and time-sensitive is marked at 3. A second from, a from with no word after it, or
// any other word is refused.
std::optional<std::string> messageRule(const StepCall& call) {
  bool sender = false, urgent = false;
  for (size_t i = 1; i < call.count(); ++i) {
    const std::string& word = call.arg(i);
    if (word == "from" && !sender && i + 1 < call.count()) {
      sender = true;
      ++i;
    } else if (word == "time-sensitive" && !urgent) {
      urgent = true;
    } else {
      return "expected: message APP [from SENDER] [time-sensitive]" + didYouMean(word, {"from", "time-sensitive"});
    }
  }
  return std::nullopt;
}

// "absent" must stand alone. Otherwise the words come in any order, and image takes the next word
// as its NAME without checking it, so in "image left left" the first left is the name and the
// second a position.
std::optional<std::string> iconRule(const StepCall& call) {
  const size_t count = call.count();
  if (call.arg(0) == "absent") {
    if (count != 1) return "'expect icon absent' takes nothing more";
    return std::nullopt;
  }
  for (size_t i = 0; i < count; ++i) {
    const std::string& word = call.arg(i);
    if (word == "image") {
      // 'image' as the last word leaves no NAME, because ++i reaches count.
      if (++i >= count) return "'image' needs a NAME";
    } else if (word != "visible" && word != "hidden" && word != "left" && word != "right") {
      return oneOf("icon property", word, "absent|image NAME|visible|hidden|left|right");
    }
  }
  return std::nullopt;
}

// checkKind has already checked the screen and test words as choices. Only size needs its third
// word to be a number; has and lacks take any SECTION.
std::optional<std::string> screenRule(const StepCall& call) {
  if (call.arg(1) == "size") return notANumber(call.arg(2));
  return std::nullopt;
}

// none takes nothing after it. title, message and buttons take exactly one more word, so a text of
// several words must be quoted into one.
std::optional<std::string> alertRule(const StepCall& call) {
  const std::string& what = call.arg(0);
  if (what == "none" ? call.count() != 1 : (call.count() != 2 || (what != "title" && what != "message" && what != "buttons")))
    return "expected: expect alert none | title TEXT | message TEXT | buttons A,B";
  return std::nullopt;
}

// A known key's value must fit its type before anything runs; every misfit of the line at once.
std::optional<std::string> settingsPairsRule(const StepCall& call) {
  std::string problems;
  for (size_t i = 0; i < call.count(); ++i) {
    const std::string& pair = call.arg(i);
    const size_t equals = pair.find('=');
    // By the time a rule runs, checkKind has required every pair to hold an '=' that is not its
    // first character, so the split is always possible. The split is at the first '=', so in a=b=c
    // the key is a and the value b=c. The problems are joined with "; ", so one refusal names
    // every misfit on the line.
    if (auto problem = scenarioSettingProblem(unescape(pair.substr(0, equals)), unescape(pair.substr(equals + 1))))
      problems += (problems.empty() ? "" : "; ") + *problem;
  }
  if (problems.empty()) return std::nullopt;
  return problems;
}

std::optional<std::string> settingValueRule(const StepCall& call) {
  // Key and value are unescaped as the pair form's are, so escapes mean the same in 'settings set'
  // and 'pane set'.
  return scenarioSettingProblem(unescape(call.arg(0)), unescape(call.arg(1)));
}

// The clock as the phone's face shows it: the hour without a leading zero, two digits of minutes.
std::optional<std::string> clockRule(const StepCall& call) {
  const std::string& text = call.arg(0);
  const size_t colon = text.find(':');
  // The colon must sit at index 1 or 2 with exactly two characters after it, and a two-digit hour
  // may not begin with 0. So "9:41" (colon 1, size 4) fits, "09:41" is refused, and "0:05" fits.
  bool fits = (colon == 1 || colon == 2) && text.size() == colon + 3 && !(colon == 2 && text[0] == '0');
  for (size_t i = 0; fits && i < text.size(); ++i) fits = i == colon || (text[i] >= '0' && text[i] <= '9');
  // Reached only when every other character is a digit and each side has at least one, so stoi
  // cannot throw. The hour must be below 24 and the minute below 60, so "24:00" and "9:60" are
  // refused.
  if (fits) fits = std::stoi(text.substr(0, colon)) < 24 && std::stoi(text.substr(colon + 1)) < 60;
  if (!fits) return "not a time on the clock: '" + shown(text) + "' (as the status bar shows it: 9:41, 22:05)";
  return std::nullopt;
}

std::optional<std::string> hookedRule(const StepCall& call) {
  // The table reads three words, so argument 2 exists. Only that one is checked; CLASS and
  // SELECTOR take any word.
  if (call.arg(2) != "yes" && call.arg(2) != "no") return "expected yes or no, got '" + shown(call.arg(2)) + "'";
  return std::nullopt;
}

// --- The table ------------------------------------------------------------------------------------

using enum ArgKind;
using enum StepId;

// Holds one row per StepId, in StepId order as rowsInOrder demands. Each row gives the id, the
// verb, the usage, the argument kinds and the help, then optionally an example and a rule that
// runs after the kind checks. commandReference prints the help and example texts, and
// checkArguments quotes the usage and example in a refusal.
constexpr std::array<CommandInfo, kStepCount> kSteps{{
    // The device, before the home screen starts (its clock at any time).
    {DeviceVersion, "device version", "VERSION", {one(Version)}, "the device's system version (default 8.4)"},
    {DeviceWithout, "device without", "PIECE", {choice("piece", "statusbar|simple-timer|activator")},
     "the device lacks a platform piece: statusbar, simple-timer, activator"},
    {DeviceWith, "device with", "PIECE", {choice("piece", "statusbar|simple-timer|activator")},
     "the device has a platform piece (all are there by default)"},
    {DeviceTimezone, "device timezone", "ZONE", {one(Word)},
     "the device's time zone, a name of the system's time-zone data (default UTC); before 'start' its clock keeps the local "
     "time it reads, after it the phone's zone changes as a phone's does (the same moment, another hour) and the home "
     "screen is told",
     "device timezone Europe/Berlin"},
    {DeviceDate, "device date", "DATE", {one(Word)},
     "the device's wall clock now, in its local time: YYYY-MM-DDTHH:MM[:SS] (default Mon 2027-01-04 09:41 in its zone); "
     "after 'start' the running phone's clock is set and the home screen is told",
     "device date 2027-03-28T01:30"},
    // The files, written by the scenario's own hand: nobody is notified.
    {Settings, "settings", "[KEY=VALUE ...]", {many(SettingsPairs)},
     "the settings file holds exactly these keys (VALUE: a known key's own type, quiet hours as 22:00 and weekdays or "
     "mon,wed,fri; for other keys true, false, an integer "
     "or text; -string:TEXT, -int:N, -bool:B, -float:X type it yourself)",
     "settings hideLS=true myOwnKey=1 noIcon=-string:ture", settingsPairsRule},
    {SettingsSet, "settings set", "KEY VALUE", {one(SettingsKey), one(Word)}, "change one key of the settings file in place",
     {}, settingValueRule},
    {SettingsRemove, "settings remove", "KEY", {one(SettingsKey)}, "remove one key of the settings file"},
    {SettingsXml, "settings xml", "", {one(Lines)},
     "the following lines, up to a line 'end', are the settings file (a whole property list, or dictionary entries)"},
    {SettingsRaw, "settings raw", "TEXT", {one(Word)}, "the settings file holds exactly TEXT (\\n for a new line)"},
    {SettingsBinary, "settings binary", "", {}, "rewrite the settings file in binary form"},
    {SettingsMissing, "settings missing", "", {}, "no settings file"},
    {SettingsBundle, "settings-bundle", "present|absent", {choice("choice", "present|absent")},
     "the settings pane's bundle with its English texts (present by default)"},
    {SettingsFrom, "settings from", "PATH", {one(Word)},
     "the settings file is a copy of PATH, a file or a folder (relative to the scenario's folder)",
     "settings from files/odd-settings.plist"},
    {Translator, "translator", "[KEY=VALUE ...]", {many(Pairs)}, "the translator file holds exactly these keys"},
    {PrefsCurrentHost, "prefs current-host", "[KEY=VALUE ...]", {many(SettingsPairs)},
     "the preference domain's current-host store holds exactly these keys",
     "prefs current-host listItem:com.example.chat=true inCallDetectEnabled=true", settingsPairsRule},
    // How the host's own methods answer: inputs of the phone's state, kept through relaunches.
    {HostSuppressesCentre, "host suppresses-centre", "yes|no", {choice("answer", "yes|no")},
     "what the lock screen itself answers when asked whether it suppresses the notification centre (default no)",
     "host suppresses-centre yes"},
    {HostLightsAndSirens, "host lights-and-sirens", "on|off", {choice("choice", "on|off")},
     "the lights-and-sirens argument bulletins are delivered with (default on)", "host lights-and-sirens off"},
    // The home-screen process.
    {Start, "start", "", {}, "start the home screen: load the tweak, then finish launching"},
    {Load, "load", "", {}, "start the home screen and load the tweak, without finishing the launch"},
    {Launch, "launch", "", {}, "finish the home screen's launch"},
    {Respring, "respring", "", {}, "another process posts the respring notification: the home screen relaunches"},
    // What reaches the home screen. SECTION is the posting app's identifier; leave it out for a
    // bulletin without one ("\x01" and the like write any byte).
    {LockscreenBulletin, "lockscreen bulletin", "[SECTION]", {maybe(AppId)}, "a bulletin arrives for the lock-screen list"},
    {LockscreenAsks, "lockscreen asks", "", {}, "the lock screen asks whether it suppresses the notification centre"},
    {Banner, "banner", "[SECTION]", {maybe(AppId)}, "a banner is to be presented"},
    {BulletinBanner, "bulletin-banner", "[SECTION]", {maybe(AppId)}, "a bulletin banner, through the method this system version has"},
    {CentreBulletin, "centre bulletin", "[SECTION]", {maybe(AppId)}, "a bulletin arrives for the notification centre's list"},
    {CentreOpen, "centre open", "", {}, "the user opens the notification centre: its root view loads"},
    {App, "app", "BUNDLE-ID", {one(AppId)}, "an app comes to the front (a locked phone is unlocked first)"},
    {Home, "home", "", {}, "the home screen comes to the front (no app in front)"},
    {Lock, "lock", "", {}, "the user locks the phone: the lock screen shows (the phone starts locked)"},
    {Unlock, "unlock", "", {}, "the user unlocks the phone: the home screen, or the app in front, shows"},
    {Message, "message", "[APP [from SENDER] [time-sensitive]]", {maybe(AppId), many(Word)},
     "a new message for APP, as the phone hands it on: while locked to the lock screen, while unlocked to a banner "
     "(the bulletin banner controller, then the banner controller), and to the notification centre either way; the "
     "tweak's rules apply on each. `from SENDER`: sent by a person, named as a caller is (escapes as in other "
     "identifiers); `time-sensitive`: its app marked it so",
     "message com.example.chat from +15551234567", messageRule},
    {Toggle, "toggle", "", {}, "a toggle event (the gesture the user assigned) reaches the tweak's listener"},
    {ToggleAbort, "toggle abort", "", {}, "the toggle event is aborted"},
    {Call, "call", "[CALLER]", {maybe(Word)},
     "a call comes in: call centre, call, call object and the in-call screen; CALLER is who calls, as the network "
     "gives it (leave it out for an unknown caller; escapes as in other identifiers); the call screen names it, and "
     "a call missed on a locked phone stays on the lock screen until it is unlocked",
     "call +15551234567"},
    {Ringer, "ringer", "mute|unmute", {choice("ringer position", "mute|unmute")}, "the ringer switch moves"},
    {Playback, "playback", "start|stop", {choice("playback change", "start|stop")}, "media playback starts or stops"},
    // The switch panel: in the home-screen process, or ("switch process") in a process of its own.
    {Switch, "switch", "on|off|state|alternate", {choice("switch request", "on|off|state|alternate")},
     "tap the switch on or off, ask its state, or take its alternate action (the count-down alert)"},
    {SwitchApply, "switch apply", "N", {one(Number)}, "apply the state N (1 on, 0 off, -1 indeterminate)"},
    {SwitchProcess, "switch process", "on|off|state|apply N", {one(Word), maybe(Word)},
     "the same request from a switch panel in a process of its own", {}, switchProcessRule},
    // Alerts on screen, answered as the user would.
    {AlertPress, "alert press", "BUTTON", {one(Word)},
     "press a button of the alert on screen (the oldest), by index (0 is the cancel button) or by title"},
    {AlertCountdown, "alert countdown", "DURATION", {one(Duration)},
     "set the count-down picker of the alert on screen (90m, 1h30m, 5400.7)"},
    {Countdown, "countdown", "DURATION", {one(Duration)}, "set the count-down of the alert on screen and press its start button"},
    // The settings pane, a process of its own.
    {PaneSet, "pane set", "KEY VALUE", {one(SettingsKey), one(Word)}, "the settings pane sets a key and posts the change notification",
     {}, settingValueRule},
    {PaneRemove, "pane remove", "KEY", {one(SettingsKey)}, "the settings pane removes a key and posts the change notification"},
    {PanePost, "pane post", "[NAME]", {maybe(Notification)}, "the settings pane posts a notification (default: the change notification)"},
    // The home screen's run loop: held, what other processes post waits until it is served, so
    // that a race with another process plays out in the order the scenario writes.
    {RunloopHold, "runloop hold", "", {}, "from now on the steps do not serve the home screen's run loop",
     "runloop hold   (then: pane set hideLS false / lockscreen bulletin com.example.chat / runloop serve)"},
    {RunloopServe, "runloop serve", "", {}, "serve the home screen's run loop now, held or not", "runloop serve"},
    {RunloopRelease, "runloop release", "", {}, "serve the run loop now and again after every step", "runloop release"},
    // Time and narration.
    {Advance, "advance", "DURATION", {one(Duration)}, "move the clock forward (90m, 1h30m, 5s, 2.5), firing timers on the way"},
    {Say, "say", "TEXT...", {some(Text)}, "print a line of narration"},
    {Show, "show", "", {}, "draw the phone as it is now"},
    // Expectations: a failure names the file and line and shows expected against actual.
    {ExpectFileExists, "expect file exists", "", {}, "the settings file exists"},
    {ExpectFileMissing, "expect file missing", "", {}, "there is no settings file"},
    {ExpectFile, "expect file", "KEY VALUE|absent", {one(AnyKey), one(Word)}, "a key of the settings file",
     "expect file listItem:com.example.caf\\xc3\\xa9 true   (escapes as in input steps)"},
    {ExpectFileWritten, "expect file written", "", {},
     "the last step replaced the settings file (by any process, its content changed or not)", "toggle   (then: expect file written)"},
    {ExpectFileUnwritten, "expect file unwritten", "", {},
     "the last step left the settings file as it was: not replaced, not created, not removed",
     "lockscreen asks   (then: expect file unwritten)"},
    {ExpectFileKeys, "expect file keys", "N", {one(Number)}, "the settings file holds N keys", "expect file keys 6"},
    {ExpectTranslator, "expect translator", "KEY VALUE|absent", {one(Word), one(Word)}, "a key of the translator file"},
    {ExpectPrefs, "expect prefs", "any-host|current-host KEY VALUE|absent",
     {choice("scope", "any-host|current-host"), one(AnyKey), one(Word)}, "a key in one scope of the preference domain"},
    {ExpectSnapshot, "expect snapshot", "FLAG true|false | positionType N | LIST has|lacks ID | LIST size N",
     {one(Word), one(Word), maybe(Word)}, "the tweak's snapshot (LIST: silencedApps, answeredApps, inAppApps, markerKeys)", {},
     snapshotRule},
    {ExpectIcon, "expect icon", "absent | [image NAME] [visible|hidden] [left|right]",
     {one(Word), maybe(Word), maybe(Word), maybe(Word)}, "the status-bar icon", {}, iconRule},
    {ExpectPosted, "expect posted", "NAME N", {one(Notification), one(Number)},
     "NAME was posted N times during the last step (NAME: change, translator, respring, or a full name)"},
    {ExpectTotalPosted, "expect total-posted", "NAME N", {one(Notification), one(Number)},
     "NAME was posted N times since the scenario began"},
    {ExpectRecorded, "expect recorded", "EVENT [N]", {one(Event), maybe(Number)},
     "the phone recorded EVENT during the last step (at least once, or exactly N times); the record holds the host's "
     "events and the process's platform calls (prefs.set, prefs.synchronize, posted, file.written)",
     "expect recorded \"prefs.set any-host listItem:com.example.chat nil\" 1"},
    {ExpectOrder, "expect order", "EVENT EVENT [EVENT ...]", {one(Event), some(Event)},
     "the phone recorded these events during the last step in this order (others may come between)",
     "expect order \"springboard.front com.example.chat\" \"prefs.set any-host listItem:com.example.chat nil\""},
    {ExpectScreen, "expect screen", "lockscreen|centre|banners has|lacks SECTION | ... size N",
     {choice("screen", "lockscreen|centre|banners"), choice("test", "has|lacks|size"), one(Word)},
     "what a screen shows (SECTION: the app; \"(no section)\" for a bulletin without one)", {}, screenRule},
    {ExpectAlert, "expect alert", "none | title TEXT | message TEXT | buttons A,B", {one(Word), maybe(Word)},
     "the alert on top of the screen (the oldest)", {}, alertRule},
    {ExpectSwitch, "expect switch", "on|off", {choice("state", "on|off")}, "the switch's state as the panel asks it"},
    {ExpectSwitchTitle, "expect switch title", "TEXT", {one(Word)}, "the switch's title as the panel asks it",
     "expect switch title \"Quiet until 07:00\""},
    {ExpectVibrated, "expect vibrated", "N", {one(Number)}, "the device vibrated N times during the last step"},
    {ExpectTimers, "expect timers", "N", {one(Number)}, "N timers are armed on the home screen's run loop"},
    {ExpectLaunches, "expect launches", "N", {one(Number)}, "the home screen has finished launching N times"},
    {ExpectClock, "expect clock", "H:MM", {one(Word)},
     "the status bar's clock reads H:MM: the device's local time (its zone, its date, the time advanced)", "expect clock 22:05",
     clockRule},
    {ExpectHooked, "expect hooked", "CLASS SELECTOR yes|no", {one(Word), one(Word), one(Word)},
     "whether the tweak replaced the method (+SELECTOR: the class method)", {}, hookedRule},
}};

// The session indexes its handlers by StepId: every row sits at its own id's place.
constexpr bool rowsInOrder() {
  // Checks at compile time that row i holds the StepId whose index is i, so that command(id)
  // reaches its own row. An empty verb, as a row left out of the braces would have, fails the
  // check too.
  for (size_t i = 0; i < kSteps.size(); ++i)
    if (index(kSteps[i].id) != i || kSteps[i].verb.empty()) return false;
  return true;
}
static_assert(rowsInOrder(), "the steps table lists every StepId once, in order");

constexpr size_t kMostWords = 3;  // "expect file keys"
// Guards the bound findCommand relies on: it joins at most kMostWords leading words, so a verb of
// four words could never be found, and it fails the build here instead.
constexpr bool wordsFit() {
  for (const CommandInfo& row : kSteps)
    if (row.wordCount() > kMostWords) return false;
  return true;
}
static_assert(wordsFit());

// One argument against its kind.
std::optional<std::string> checkKind(const ArgSpec& arg, const std::string& value) {
  switch (arg.kind) {
    case Number:
      return notANumber(value);
    case Duration:
      // A duration that parseDuration refuses, including one longer than the limit the message
      // names, is refused here.
      if (!parseDuration(value)) return "not a duration: '" + shown(value) + "' (say 90m, 1h30m, 5s or 2.5; at most 36500d)";
      return std::nullopt;
    case Version:
      if (!isSystemVersion(value)) return "not a system version: '" + shown(value) + "' (numbers with dots: 8.4, 8.1.2)";
      return std::nullopt;
    case Choice: {
      const std::vector<std::string> options = choicesOf(arg.choices);
      if (std::find(options.begin(), options.end(), value) == options.end()) return oneOf(arg.what, value, arg.choices);
      return std::nullopt;
    }
    case SettingsKey:
      // Keys and events are unescaped before their lookups, so an escaped byte is matched as the
      // byte it writes.
      return unknownKeyProblem(unescape(value));
    // The order of the test below matters: an empty value has no '=', so it is refused before
    // front() is read.
    case SettingsPairs:
    case Pairs:
      // The translator file's keys are the translator's own; the settings keys' values are checked
      // by the row's rule, which names every misfit of the line at once.
      if (value.find('=') == std::string::npos || value.front() == '=') return "expected KEY=VALUE, got '" + shown(value) + "'";
      return std::nullopt;
    case Notification:
      return unknownNotificationProblem(value);
    case Event:
      return unknownEventProblem(unescape(value));
    case None:
    case AnyKey:
    case Word:
    case Text:
    case AppId:
    case Lines:
      return std::nullopt;
  }
  // Reached only for a value outside ArgKind's enumerators, since every case above returns.
  return std::nullopt;
}

}  // namespace

std::span<const CommandInfo> commands() { return kSteps; }

// Indexes by the id's position, which rowsInOrder guarantees is that id's own row.
const CommandInfo& command(StepId id) { return kSteps[index(id)]; }

const CommandInfo* findCommand(const std::vector<std::string>& words) {
  // The map is built once, on first use. Its keys view the verbs of the constant table, which
  // lasts as long as the program.
  static const std::unordered_map<std::string_view, const CommandInfo*> byWords = [] {
    std::unordered_map<std::string_view, const CommandInfo*> map;
    for (const CommandInfo& row : kSteps) map.emplace(row.verb, &row);
    return map;
  }();
  // The joined words are built in a buffer kept between calls: no allocation once it is grown.
  thread_local std::string key;
  // Tries the longest match first, from min(size, 3) words down to one. So "expect file exists"
  // finds its own step before "expect file" could take exists as a KEY, and "expect file keys 4"
  // stops at three words. No words at all, or no match, gives nullptr.
  for (size_t count = std::min(words.size(), kMostWords); count > 0; --count) {
    key.clear();
    // A space goes before every word but the first: "expect", then " file", then " keys".
    for (size_t i = 0; i < count; ++i) (i ? key.append(1, ' ') : key).append(words[i]);
    if (auto found = byWords.find(key); found != byWords.end()) return found->second;
  }
  return nullptr;
}

// Checks in a fixed order and returns the first problem: the count against the row's least and
// most, then each argument against its kind, then the row's rule. The rules rely on this order,
// since a rule sees only arguments whose count and kinds have passed.
std::optional<std::string> checkArguments(const CommandInfo& command, const Step& step) {
  // StepCall is given the verb's word count, so call.arg(0) is the first word after the verb.
  const StepCall call{step, command, command.wordCount()};
  const size_t count = call.count();
  if (count < command.minArgs() || count > command.maxArgs()) {
    const std::string verb(command.verb);
    // "advance 1 h": a duration written in words of its own is one duration in one word.
    if (command.args[0].kind == ArgKind::Duration && count > 1) {
      std::string joined;
      bool units = false;
      for (size_t i = 0; i < count; ++i) {
        joined += call.arg(i);
        // The cast to unsigned char keeps isalpha defined for bytes above 127.
        units |= i > 0 && !call.arg(i).empty() && std::isalpha(static_cast<unsigned char>(call.arg(i)[0]));
      }
      if (units && parseDuration(joined)) return "'" + verb + "' takes one DURATION, written as one word: " + verb + " " + joined;
    }
    // A row without a usage takes nothing, hence "no arguments". Duration steps add the three
    // written forms; other steps add their example when the row has one.
    std::string message = "'" + verb + "' takes " + (command.usage.empty() ? std::string("no arguments") : std::string(command.usage));
    if (command.args[0].kind == ArgKind::Duration) message += " (say " + verb + " 90m, " + verb + " 1h30m, " + verb + " 5s)";
    else if (!command.example.empty()) message += " (e.g. " + std::string(command.example) + ")";
    return message;
  }
  for (size_t i = 0; i < count; ++i)
    if (auto problem = checkKind(command.argAt(i), call.arg(i))) return problem;
  if (command.rule) return command.rule(call);
  return std::nullopt;
}

// The first two words when the first begins some step, against steps of as many words.
std::string unknownStepMessage(const std::vector<std::string>& words) {
  // Verbs with no space go to one, and all others, of two or three words, go to two. begins marks
  // that words[0] opens some multi-word verb. words must hold at least one word.
  std::vector<std::string> one, two;
  bool begins = false;
  for (const CommandInfo& command : kSteps) {
    const std::string verb(command.verb);
    const size_t space = verb.find(' ');
    (space == std::string::npos ? one : two).push_back(verb);
    if (space != std::string::npos && verb.substr(0, space) == words[0]) begins = true;
  }
  std::string named = words[0];
  std::string hint;
  // With a second word present, the pair is matched against the multi-word verbs. The pair is the
  // name shown when it finds a hint or when the first word opens such a verb, so "lockscreen
  // bulletn com.a" names 'lockscreen bulletn' and suggests 'lockscreen bulletin'.
  if (words.size() >= 2) {
    const std::string pair = words[0] + " " + words[1];
    hint = didYouMean(pair, two);
    if (!hint.empty() || begins) named = pair;
  }
  // Only when the pair found nothing is the first word matched against the one-word verbs, as
  // "strat" finds start.
  if (hint.empty()) hint = didYouMean(words[0], one);
  return "unknown step '" + shown(named) + "'" + hint + " ('orvessa-sim steps' lists them)";
}

// Lists, in table order, the rows whose verb begins with prefix; an empty prefix lists them all.
// Verb and usage fill a column 34 wide after two spaces, so the help starts at column 36: "device
// version VERSION" (22 characters) gets 12 spaces. A head of 34 characters or more puts its help
// on the next line, indented 36, as each example is.
std::string commandReference(std::string_view prefix) {
  std::ostringstream out;
  for (const CommandInfo& command : kSteps) {
    if (!command.verb.starts_with(prefix)) continue;
    std::string head = std::string(command.verb) + (command.usage.empty() ? "" : " " + std::string(command.usage));
    out << "  " << head;
    if (head.size() < 34)
      out << std::string(34 - head.size(), ' ');
    else
      out << "\n" << std::string(36, ' ');
    out << command.help << "\n";
    if (!command.example.empty()) out << std::string(36, ' ') << "e.g. " << command.example << "\n";
  }
  return out.str();
}

}  // namespace sim::cli
