#include "sim/language/commands.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "settings/snapshot.h"
#include "sim/language/script.h"
#include "sim/language/vocabulary.h"

namespace sim::cli {
namespace {

size_t verbWords(const CommandInfo& command) {
  return static_cast<size_t>(std::count(command.verb.begin(), command.verb.end(), ' ')) + 1;
}

bool isInteger(std::string_view text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool isFlagName(std::string_view name) {
  for (const auto& flag : orvessa::settings::kSnapshotFlags)
    if (flag.key == name) return true;
  return name == "promptPending";
}

bool isListName(std::string_view name) {
  return name == "silencedApps" || name == "answeredApps" || name == "inAppApps" || name == "markerKeys";
}

std::string oneOf(std::string_view what, std::string_view value, std::string_view choices) {
  std::vector<std::string> options;
  for (size_t at = 0; at < choices.size();) {
    size_t end = choices.find(", ", at);
    if (end == std::string_view::npos) end = choices.size();
    options.emplace_back(choices.substr(at, end - at));
    at = end + 2;
  }
  std::string hint = didYouMean(value, options);
  return "unknown " + std::string(what) + " '" + shown(value) + "'" + (hint.empty() ? " (one of: " + std::string(choices) + ")" : hint);
}

}  // namespace

const std::vector<CommandInfo>& commands() {
  static const std::vector<CommandInfo> table = {
      // The device, before the home screen starts.
      {"device version", "VERSION", "the device's system version (default 8.4)", 1, 1},
      {"device without", "PIECE", "the device lacks a platform piece: statusbar, simple-timer, activator", 1, 1},
      {"device with", "PIECE", "the device has a platform piece (all are there by default)", 1, 1},
      // The files, written by the scenario's own hand: nobody is notified.
      {"settings", "[KEY=VALUE ...]", "the settings file holds exactly these keys (VALUE: a known key's own type; for other keys true, false, an integer or text; -string:TEXT, -int:N, -bool:B, -float:X type it yourself)", 0, 1000, false, "settings hideLS=true myOwnKey=1 noIcon=-string:ture"},
      {"settings set", "KEY VALUE", "change one key of the settings file in place", 2, 2},
      {"settings remove", "KEY", "remove one key of the settings file", 1, 1},
      {"settings xml", "", "the following lines, up to a line 'end', are the settings file (a whole property list, or dictionary entries)", 0, 0, true},
      {"settings raw", "TEXT", "the settings file holds exactly TEXT (\\n for a new line)", 1, 1},
      {"settings binary", "", "rewrite the settings file in binary form", 0, 0},
      {"settings missing", "", "no settings file", 0, 0},
      {"settings-bundle", "present|absent", "the settings pane's bundle with its English texts (present by default)", 1, 1},
      {"settings from", "PATH", "the settings file is a copy of PATH, a file or a folder (relative to the scenario's folder)", 1, 1, false, "settings from files/odd-settings.plist"},
      {"translator", "[KEY=VALUE ...]", "the translator file holds exactly these keys", 0, 1000},
      {"prefs current-host", "[KEY=VALUE ...]", "the preference domain's current-host store holds exactly these keys", 0, 1000, false, "prefs current-host listItem:com.example.chat=true inCallDetectEnabled=true"},
      // How the host's own methods answer: inputs of the phone's state, kept through relaunches.
      {"host suppresses-centre", "yes|no", "what the lock screen itself answers when asked whether it suppresses the notification centre (default no)", 1, 1, false, "host suppresses-centre yes"},
      {"host lights-and-sirens", "on|off", "the lights-and-sirens argument bulletins are delivered with (default on)", 1, 1, false, "host lights-and-sirens off"},
      // The home-screen process.
      {"start", "", "start the home screen: load the tweak, then finish launching", 0, 0},
      {"load", "", "start the home screen and load the tweak, without finishing the launch", 0, 0},
      {"launch", "", "finish the home screen's launch", 0, 0},
      {"respring", "", "another process posts the respring notification: the home screen relaunches", 0, 0},
      // What reaches the home screen. SECTION is the posting app's identifier; leave it out for a
      // bulletin without one ("\x01" and the like write any byte).
      {"lockscreen bulletin", "[SECTION]", "a bulletin arrives for the lock-screen list", 0, 1},
      {"lockscreen asks", "", "the lock screen asks whether it suppresses the notification centre", 0, 0},
      {"banner", "[SECTION]", "a banner is to be presented", 0, 1},
      {"bulletin-banner", "[SECTION]", "a bulletin banner, through the method this system version has", 0, 1},
      {"centre bulletin", "[SECTION]", "a bulletin arrives for the notification centre's list", 0, 1},
      {"centre open", "", "the user opens the notification centre: its root view loads", 0, 0},
      {"app", "BUNDLE-ID", "an app comes to the front", 1, 1},
      {"home", "", "the home screen comes to the front (no app in front)", 0, 0},
      {"toggle", "", "a toggle event (the gesture the user assigned) reaches the tweak's listener", 0, 0},
      {"toggle abort", "", "the toggle event is aborted", 0, 0},
      {"call", "", "a call comes in: call centre, call, call object and the in-call screen", 0, 0},
      {"ringer", "mute|unmute", "the ringer switch moves", 1, 1},
      {"playback", "start|stop", "media playback starts or stops", 1, 1},
      // The switch panel: in the home-screen process, or ("switch process") in a process of its own.
      {"switch", "on|off|state|alternate", "tap the switch on or off, ask its state, or take its alternate action (the count-down alert)", 1, 1},
      {"switch apply", "N", "apply the state N (1 on, 0 off, -1 indeterminate)", 1, 1},
      {"switch process", "on|off|state|apply N", "the same request from a switch panel in a process of its own", 1, 2},
      // Alerts on screen, answered as the user would.
      {"alert press", "BUTTON", "press a button of the alert on screen (the oldest), by index (0 is the cancel button) or by title", 1, 1},
      {"alert countdown", "DURATION", "set the count-down picker of the alert on screen (90m, 1h30m, 5400.7)", 1, 1},
      {"countdown", "DURATION", "set the count-down of the alert on screen and press its start button", 1, 1},
      // The settings pane, a process of its own.
      {"pane set", "KEY VALUE", "the settings pane sets a key and posts the change notification", 2, 2},
      {"pane remove", "KEY", "the settings pane removes a key and posts the change notification", 1, 1},
      {"pane post", "[NAME]", "the settings pane posts a notification (default: the change notification)", 0, 1},
      // The home screen's run loop: held, what other processes post waits until it is served, so
      // that a race with another process plays out in the order the scenario writes.
      {"runloop hold", "", "from now on the steps do not serve the home screen's run loop", 0, 0, false, "runloop hold   (then: pane set hideLS false / lockscreen bulletin com.example.chat / runloop serve)"},
      {"runloop serve", "", "serve the home screen's run loop now, held or not", 0, 0, false, "runloop serve"},
      {"runloop release", "", "serve the run loop now and again after every step", 0, 0, false, "runloop release"},
      // Time and narration.
      {"advance", "DURATION", "move the clock forward (90m, 1h30m, 5s, 2.5), firing timers on the way", 1, 1},
      {"say", "TEXT...", "print a line of narration", 1, 1000},
      {"show", "", "draw the phone as it is now", 0, 0},
      // Expectations: a failure names the file and line and shows expected against actual.
      {"expect file exists", "", "the settings file exists", 0, 0},
      {"expect file missing", "", "there is no settings file", 0, 0},
      {"expect file", "KEY VALUE|absent", "a key of the settings file", 2, 2, false, "expect file listItem:com.example.caf\\xc3\\xa9 true   (escapes as in input steps)"},
      {"expect file written", "", "the last step replaced the settings file (by any process, its content changed or not)", 0, 0, false, "toggle   (then: expect file written)"},
      {"expect file unwritten", "", "the last step left the settings file as it was: not replaced, not created, not removed", 0, 0, false, "lockscreen asks   (then: expect file unwritten)"},
      {"expect file keys", "N", "the settings file holds N keys", 1, 1, false, "expect file keys 6"},
      {"expect translator", "KEY VALUE|absent", "a key of the translator file", 2, 2},
      {"expect prefs", "any-host|current-host KEY VALUE|absent", "a key in one scope of the preference domain", 3, 3},
      {"expect snapshot", "FLAG true|false | positionType N | LIST has|lacks ID | LIST size N",
       "the tweak's snapshot (LIST: silencedApps, answeredApps, inAppApps, markerKeys)", 2, 3},
      {"expect icon", "absent | [image NAME] [visible|hidden] [left|right]", "the status-bar icon", 1, 4},
      {"expect posted", "NAME N", "NAME was posted N times during the last step (NAME: change, translator, respring, or a full name)", 2, 2},
      {"expect total-posted", "NAME N", "NAME was posted N times since the scenario began", 2, 2},
      {"expect recorded", "EVENT [N]", "the phone recorded EVENT during the last step (at least once, or exactly N times); the record holds the host's events and the process's platform calls (prefs.set, prefs.synchronize, posted, file.written)", 1, 2, false,
       "expect recorded \"prefs.set any-host listItem:com.example.chat nil\" 1"},
      {"expect order", "EVENT EVENT [EVENT ...]", "the phone recorded these events during the last step in this order (others may come between)", 2, 1000, false, "expect order \"springboard.front com.example.chat\" \"prefs.set any-host listItem:com.example.chat nil\""},
      {"expect screen", "lockscreen|centre|banners has|lacks SECTION | ... size N",
       "what a screen shows (SECTION: the app; \"(no section)\" for a bulletin without one)", 3, 3},
      {"expect alert", "none | title TEXT | message TEXT | buttons A,B", "the alert on top of the screen (the oldest)", 1, 2},
      {"expect switch", "on|off", "the switch's state as the panel asks it", 1, 1},
      {"expect vibrated", "N", "the device vibrated N times during the last step", 1, 1},
      {"expect timers", "N", "N timers are armed on the home screen's run loop", 1, 1},
      {"expect launches", "N", "the home screen has finished launching N times", 1, 1},
      {"expect hooked", "CLASS SELECTOR yes|no", "whether the tweak replaced the method (+SELECTOR: the class method)", 3, 3},
  };
  return table;
}

const CommandInfo* findCommand(const std::vector<std::string>& words) {
  const CommandInfo* best = nullptr;
  size_t bestWords = 0;
  for (const CommandInfo& command : commands()) {
    size_t count = verbWords(command);
    if (count > words.size() || count <= bestWords) continue;
    std::string joined;
    for (size_t i = 0; i < count; ++i) joined += (i ? " " : "") + words[i];
    if (joined == command.verb) {
      best = &command;
      bestWords = count;
    }
  }
  return best;
}

std::optional<std::string> checkArguments(const CommandInfo& command, const Step& step) {
  const size_t first = verbWords(command);
  const size_t count = step.size() - first;
  std::string verb(command.verb);
  if (count < command.minArgs || count > command.maxArgs)
    return "'" + verb + "' takes " + (command.usage.empty() ? std::string("no arguments") : std::string(command.usage));
  auto arg = [&](size_t i) -> const std::string& { return step.arg(first + i); };

  if (verb == "device with" || verb == "device without") {
    if (arg(0) != "statusbar" && arg(0) != "simple-timer" && arg(0) != "activator")
      return oneOf("piece", arg(0), "statusbar, simple-timer, activator");
  } else if (verb == "settings" || verb == "translator" || verb == "prefs current-host") {
    std::string problems;  // every misfit of the line at once
    for (size_t i = 0; i < count; ++i) {
      if (arg(i).find('=') == std::string::npos || arg(i).front() == '=') return "expected KEY=VALUE, got '" + shown(arg(i)) + "'";
      // The translator file's keys are the translator's own; the others are the settings keys,
      // whose values must fit their type before anything is written.
      const size_t equals = arg(i).find('=');
      if (verb != "translator")
        if (auto problem = scenarioSettingProblem(unescape(arg(i).substr(0, equals)), unescape(arg(i).substr(equals + 1))))
          problems += (problems.empty() ? "" : "; ") + *problem;
    }
    if (!problems.empty()) return problems;
  } else if (verb == "settings set" || verb == "pane set") {
    if (auto problem = scenarioSettingProblem(unescape(arg(0)), unescape(arg(1)))) return problem;
  } else if (verb == "settings remove" || verb == "pane remove") {
    if (auto problem = unknownKeyProblem(unescape(arg(0)))) return problem;
  } else if (verb == "pane post") {
    if (count == 1)
      if (auto problem = unknownNotificationProblem(arg(0))) return problem;
  } else if (verb == "expect recorded" || verb == "expect order") {
    for (size_t i = 0; i < (verb == "expect order" ? count : 1); ++i)
      if (auto problem = unknownEventProblem(unescape(arg(i)))) return problem;
    if (verb == "expect recorded" && count == 2 && !isInteger(arg(1))) return "not a number: '" + shown(arg(1)) + "'";
  } else if (verb == "advance") {
    if (!parseDuration(arg(0))) return "not a duration: '" + arg(0) + "' (say 90m, 1h30m, 5s or 2.5)";
  } else if (verb == "expect prefs") {
    // Expectations take any key: checking that a key of one's own survived is what they are for.
    if (arg(0) != "any-host" && arg(0) != "current-host") return oneOf("scope", arg(0), "any-host, current-host");
  } else if (verb == "expect snapshot") {
    const std::string& name = arg(0);
    if (isFlagName(name)) {
      if (count != 2 || (arg(1) != "true" && arg(1) != "false")) return "expected: expect snapshot " + name + " true|false";
    } else if (name == "positionType") {
      if (count != 2 || !isInteger(arg(1))) return "expected: expect snapshot positionType N";
    } else if (isListName(name)) {
      if (count != 3 || (arg(1) != "has" && arg(1) != "lacks" && arg(1) != "size"))
        return "expected: expect snapshot " + name + " has|lacks ID, or size N";
      if (arg(1) == "size" && !isInteger(arg(2))) return "not a number: '" + arg(2) + "'";
    } else {
      std::vector<std::string> names = {"positionType", "promptPending", "silencedApps", "answeredApps", "inAppApps", "markerKeys"};
      for (const auto& flag : orvessa::settings::kSnapshotFlags) names.emplace_back(flag.key);
      return "the snapshot has no '" + shown(name) + "'" + didYouMean(name, names);
    }
  } else if (verb == "expect icon") {
    if (arg(0) == "absent") {
      if (count != 1) return "'expect icon absent' takes nothing more";
    } else {
      for (size_t i = 0; i < count; ++i) {
        const std::string& word = arg(i);
        if (word == "image") {
          if (++i >= count) return "'image' needs a NAME";
        } else if (word != "visible" && word != "hidden" && word != "left" && word != "right") {
          return oneOf("icon property", word, "absent, image NAME, visible, hidden, left, right");
        }
      }
    }
  } else if (verb == "expect posted" || verb == "expect total-posted") {
    if (auto problem = unknownNotificationProblem(arg(0))) return problem;
    if (!isInteger(arg(1))) return "not a number: '" + shown(arg(1)) + "'";
  } else if (verb == "expect launches") {
    if (!isInteger(arg(0))) return "not a number: '" + shown(arg(0)) + "'";
  } else if (verb == "settings-bundle") {
    if (arg(0) != "present" && arg(0) != "absent") return oneOf("choice", arg(0), "present, absent");
  } else if (verb == "switch") {
    if (arg(0) != "on" && arg(0) != "off" && arg(0) != "state" && arg(0) != "alternate")
      return oneOf("switch request", arg(0), "on, off, state, alternate");
  } else if (verb == "switch apply") {
    if (!isInteger(arg(0))) return "not a number: '" + arg(0) + "'";
  } else if (verb == "switch process") {
    bool apply = arg(0) == "apply" && count == 2 && isInteger(arg(1));
    if (!apply && (count != 1 || (arg(0) != "on" && arg(0) != "off" && arg(0) != "state")))
      return "expected: switch process on|off|state|apply N";
  } else if (verb == "alert countdown" || verb == "countdown") {
    if (!parseDuration(arg(0))) return "not a duration: '" + arg(0) + "' (say 90m, 1h30m, 5s or 2.5)";
  } else if (verb == "expect alert") {
    if (arg(0) == "none" ? count != 1 : (count != 2 || (arg(0) != "title" && arg(0) != "message" && arg(0) != "buttons")))
      return "expected: expect alert none | title TEXT | message TEXT | buttons A,B";
  } else if (verb == "expect switch") {
    if (arg(0) != "on" && arg(0) != "off") return oneOf("state", arg(0), "on, off");
  } else if (verb == "host suppresses-centre") {
    if (arg(0) != "yes" && arg(0) != "no") return oneOf("answer", arg(0), "yes, no");
  } else if (verb == "host lights-and-sirens") {
    if (arg(0) != "on" && arg(0) != "off") return oneOf("choice", arg(0), "on, off");
  } else if (verb == "expect vibrated" || verb == "expect timers" || verb == "expect file keys") {
    if (!isInteger(arg(0))) return "not a number: '" + arg(0) + "'";
  } else if (verb == "ringer") {
    if (arg(0) != "mute" && arg(0) != "unmute") return oneOf("ringer position", arg(0), "mute, unmute");
  } else if (verb == "playback") {
    if (arg(0) != "start" && arg(0) != "stop") return oneOf("playback change", arg(0), "start, stop");
  } else if (verb == "expect screen") {
    if (arg(0) != "lockscreen" && arg(0) != "centre" && arg(0) != "banners")
      return oneOf("screen", arg(0), "lockscreen, centre, banners");
    if (arg(1) != "has" && arg(1) != "lacks" && arg(1) != "size") return oneOf("test", arg(1), "has, lacks, size");
    if (arg(1) == "size" && !isInteger(arg(2))) return "not a number: '" + arg(2) + "'";
  } else if (verb == "expect hooked") {
    if (arg(2) != "yes" && arg(2) != "no") return "expected yes or no, got '" + arg(2) + "'";
  }
  return std::nullopt;
}

std::string commandReference(std::string_view prefix) {
  std::ostringstream out;
  for (const CommandInfo& command : commands()) {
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
