// Tab in the shell: what each argument of a step may be, read from the steps table and the settings
// vocabulary, so that completion offers what the step would take.
#include <algorithm>
#include <set>
#include <sstream>

#include "sim/language/commands.h"
#include "sim/language/schedule_words.h"
#include "sim/language/vocabulary.h"
#include "sim/platform/services/device_clock.h"
#include "sim/programs/shell.h"

namespace sim::cli {
namespace {

std::vector<std::string> wordsOf(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> keyCandidates(const std::vector<std::string>& apps) {
  std::vector<std::string> keys;
  for (const KnownKey& key : knownKeys()) keys.emplace_back(key.key);
  for (const KnownKey& family : keyFamilies()) {
    keys.emplace_back(family.key);
    for (const std::string& app : apps) keys.push_back(std::string(family.key) + app);
  }
  return keys;
}

// The choices a step's usage spells out for its argument at `position`: "mute|unmute",
// "VALUE|absent" (the words in capitals stand for something, and are no choice).
std::vector<std::string> usageChoices(std::string_view usage, size_t position = 0) {
  const std::vector<std::string> words = wordsOf(usage);
  std::vector<std::string> choices;
  if (position >= words.size() || words[position].find('|') == std::string::npos) return choices;
  const std::string& word = words[position];
  for (size_t at = 0; at <= word.size();) {
    size_t end = word.find('|', at);
    if (end == std::string::npos) end = word.size();
    std::string choice = word.substr(at, end - at);
    if (!choice.empty() && choice.find_first_of("[]") == std::string::npos &&
        std::none_of(choice.begin(), choice.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
      choices.push_back(choice);
    at = end + 1;
  }
  return choices;
}

// The values of `key` for a value typed so far: a list of days goes on after its last comma.
std::vector<std::string> valuesFor(std::string_view key, std::string_view typed) {
  const KnownKey* known = knownKeyFor(key);
  const size_t comma = typed.rfind(',');
  if (!known || known->words != KnownKey::Words::Days || comma == std::string_view::npos) return valueChoices(key);
  std::vector<std::string> listed;
  for (const std::string& day : dayNames()) listed.push_back(std::string(typed.substr(0, comma + 1)) + day);
  return listed;
}

}  // namespace

std::vector<std::string> completions(std::string_view line, const std::vector<std::string>& apps) {
  const size_t space = line.find_last_of(' ');
  const std::string partial(space == std::string_view::npos ? line : line.substr(space + 1));
  std::vector<std::string> done = wordsOf(space == std::string_view::npos ? std::string_view() : line.substr(0, space));
  std::set<std::string> found;
  auto offer = [&](const std::string& word) {
    if (word.starts_with(partial)) found.insert(word);
  };

  if (done.empty()) {
    for (const char* own : {"help", "save", "quit"}) offer(own);
  }
  if (!done.empty() && done[0] == "help") {
    if (done.size() == 1)
      for (const CommandInfo& command : commands()) offer(std::string(command.verb.substr(0, command.verb.find(' '))));
    return {found.begin(), found.end()};
  }
  // The step's next word.
  for (const CommandInfo& command : commands()) {
    const std::vector<std::string> verb = wordsOf(command.verb);
    if (verb.size() > done.size() && std::equal(done.begin(), done.end(), verb.begin())) offer(verb[done.size()]);
  }
  // Its argument, by the kind the steps table gives it.
  const CommandInfo* command = done.empty() ? nullptr : findCommand(done);
  if (!command) return {found.begin(), found.end()};
  const size_t index = done.size() - command->wordCount();
  const ArgSpec arg = command->argAt(index);
  const ArgSpec before = index > 0 ? command->argAt(index - 1) : ArgSpec{};
  if (arg.kind == ArgKind::SettingsPairs) {
    if (const size_t equals = partial.find('='); equals != std::string::npos) {
      const std::string key = partial.substr(0, equals);
      for (const std::string& value : valuesFor(key, std::string_view(partial).substr(equals + 1))) offer(key + "=" + value);
    } else {
      for (const std::string& key : keyCandidates(apps)) offer(key.back() == ':' ? key : key + "=");
    }
  } else if (arg.kind == ArgKind::SettingsKey || arg.kind == ArgKind::AnyKey) {
    for (const std::string& key : keyCandidates(apps)) offer(key);
  } else if (arg.kind == ArgKind::AppId) {
    for (const std::string& app : apps) offer(app);
  } else if (arg.kind == ArgKind::Notification) {
    for (const char* alias : {"change", "translator", "respring"}) offer(alias);
  } else if (arg.kind == ArgKind::Event) {
    for (const std::string& event : recordedEventNames()) offer(event);
  } else if (arg.kind == ArgKind::Choice) {
    for (const std::string& option : usageChoices(arg.choices)) offer(option);
  } else if (command->id == StepId::DeviceTimezone) {
    for (const std::string& zone : timeZoneNames()) offer(zone);
  } else {
    // A key's value after the key (`pane set hideLS `, `expect file quietHoursDays `).
    if (before.kind == ArgKind::SettingsKey || before.kind == ArgKind::AnyKey)
      for (const std::string& value : valuesFor(done.back(), partial)) offer(value);
    for (const std::string& option : usageChoices(command->usage, index)) offer(option);
  }
  return {found.begin(), found.end()};
}

}  // namespace sim::cli
