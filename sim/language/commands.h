// The steps a scenario or the shell can take, as one table: a row a step, with its words, its
// arguments and their kinds, its help and example. Parsing, the step reference, `help STEP`, the
// shell's completion and the did-you-mean read it; the session runs each row by its StepId with
// a handler of its own (sim/session/step_handlers.cc), so this room never reaches up to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/language/script.h"

namespace sim::cli {

struct StepCall;

// Every step, in the table's order (the session's handlers follow the same order).
enum class StepId : uint8_t {
  DeviceVersion, DeviceWithout, DeviceWith, DeviceTimezone, DeviceDate,
  Settings, SettingsSet, SettingsRemove, SettingsXml, SettingsRaw, SettingsBinary, SettingsMissing,
  SettingsBundle, SettingsFrom, Translator, PrefsCurrentHost,
  HostSuppressesCentre, HostLightsAndSirens,
  Start, Load, Launch, Respring,
  LockscreenBulletin, LockscreenAsks, Banner, BulletinBanner, CentreBulletin, CentreOpen, App, Home,
  Lock, Unlock, Message,
  Toggle, ToggleAbort, Call, Ringer, Playback,
  Switch, SwitchApply, SwitchProcess,
  AlertPress, AlertCountdown, Countdown,
  PaneSet, PaneRemove, PanePost,
  RunloopHold, RunloopServe, RunloopRelease,
  Advance, Say, Show,
  ExpectFileExists, ExpectFileMissing, ExpectFile, ExpectFileWritten, ExpectFileUnwritten, ExpectFileKeys,
  ExpectTranslator, ExpectPrefs, ExpectSnapshot, ExpectIcon, ExpectPosted, ExpectTotalPosted,
  ExpectRecorded, ExpectOrder, ExpectScreen, ExpectAlert, ExpectSwitch, ExpectSwitchTitle, ExpectVibrated, ExpectTimers,
  ExpectLaunches, ExpectClock, ExpectHooked,
};
inline constexpr size_t kStepCount = static_cast<size_t>(StepId::ExpectHooked) + 1;
constexpr size_t index(StepId id) { return static_cast<size_t>(id); }

// What an argument is: how it is checked before anything runs, and what Tab offers for it.
enum class ArgKind : uint8_t {
  None,          // an unused place of the row
  Word,          // any word: a value, a version, a path, a button, a class
  Text,          // words of narration
  Number,        // an integer
  Duration,      // 90m, 1h30m, 5s, 2.5
  Version,       // a system version: numbers with dots (8.4, 8.1.2)
  Choice,        // one of the argument's choices
  AppId,         // an app's identifier (a bulletin's section)
  SettingsKey,   // a key of the settings file: a near miss of a known key is refused
  AnyKey,        // a key of the settings file or the store, never refused (expectations look at any key)
  SettingsPairs, // KEY=VALUE with a key of the settings file, the value fitting a known key's type
  Pairs,         // KEY=VALUE with a key of any name
  Notification,  // change, translator, respring, a system name, or a name of one's own (with a dot)
  Event,         // an event of the phone's record
  Lines,         // the lines that follow the step's own, up to a line 'end' (no word of the line)
};
enum class Times : uint8_t { Once, Optional, Repeated /* zero or more */, OneOrMore };

struct ArgSpec {
  ArgKind kind = ArgKind::None;
  Times times = Times::Once;
  std::string_view choices = {};  // a Choice's options as the usage spells them: "mute|unmute"
  std::string_view what = {};     // what a wrong choice is called: "ringer position"
};
constexpr ArgSpec one(ArgKind kind) { return {kind, Times::Once}; }
constexpr ArgSpec maybe(ArgKind kind) { return {kind, Times::Optional}; }
constexpr ArgSpec many(ArgKind kind) { return {kind, Times::Repeated}; }
constexpr ArgSpec some(ArgKind kind) { return {kind, Times::OneOrMore}; }
constexpr ArgSpec choice(std::string_view what, std::string_view choices) { return {ArgKind::Choice, Times::Once, choices, what}; }

// A rule over arguments that depend on each other, checked after each argument's kind: a message
// when they are wrong.
using ArgumentRule = std::optional<std::string> (*)(const StepCall&);

struct CommandInfo {
  StepId id;
  std::string_view verb;            // one to three words: "start", "expect file", "expect file keys"
  std::string_view usage;           // the arguments, as the reference shows them
  std::array<ArgSpec, 4> args;      // in order; the last may repeat
  std::string_view help;            // one line
  std::string_view example = {};    // a line as a scenario would write it
  ArgumentRule rule = nullptr;

  constexpr size_t wordCount() const {
    size_t count = 1;
    for (char c : verb) count += c == ' ';
    return count;
  }
  // Followed by lines up to "end".
  constexpr bool block() const {
    for (const ArgSpec& arg : args)
      if (arg.kind == ArgKind::Lines) return true;
    return false;
  }
  constexpr size_t minArgs() const {
    size_t count = 0;
    for (const ArgSpec& arg : args)
      count += arg.kind != ArgKind::None && arg.kind != ArgKind::Lines &&
               (arg.times == Times::Once || arg.times == Times::OneOrMore);
    return count;
  }
  constexpr size_t maxArgs() const {
    size_t count = 0;
    for (const ArgSpec& arg : args) {
      if (arg.kind == ArgKind::None || arg.kind == ArgKind::Lines) continue;
      if (arg.times == Times::Repeated || arg.times == Times::OneOrMore) return 1000;
      ++count;
    }
    return count;
  }
  // What the argument at `position` takes (a repeated last one covers the rest); None past the end.
  constexpr ArgSpec argAt(size_t position) const {
    ArgSpec last;
    for (size_t i = 0; i < args.size() && args[i].kind != ArgKind::None; ++i) {
      last = args[i];
      if (i == position) return last;
    }
    return last.times == Times::Repeated || last.times == Times::OneOrMore ? last : ArgSpec{};
  }
};

// A step with its row: the arguments counted from the first word after the step's own words.
struct StepCall {
  const Step& step;
  const CommandInfo& command;
  size_t first;
  const std::string& arg(size_t i) const { return step.arg(first + i); }
  size_t count() const { return step.size() - first; }
  StepId id() const { return command.id; }
};

// Every row, in StepId order.
std::span<const CommandInfo> commands();
const CommandInfo& command(StepId id);

// The row a step's words name, the longest words first, or null. Constant time: one look in a
// hash map per word count.
const CommandInfo* findCommand(const std::vector<std::string>& words);

// Checks a step's arguments before anything runs: a message when they are wrong.
std::optional<std::string> checkArguments(const CommandInfo& command, const Step& step);

// "unknown step 'lockscreen bulletn' (did you mean 'lockscreen bulletin'?) ('orvessa-sim steps'
// lists them)": for words that name no step.
std::string unknownStepMessage(const std::vector<std::string>& words);

// The step reference for 'orvessa-sim steps' and the shell's "help": every step, or those whose
// words begin with `prefix` ("expect", "expect file", "lockscreen b"). Empty when none does.
std::string commandReference(std::string_view prefix = {});

}  // namespace sim::cli
